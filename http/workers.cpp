/*
 * Each thread started in the constructor loops in work, taking tasks from a mutex-guarded deque
 * that Push fills; Stop sets stop_ and joins the threads once the queue has drained. Push itself
 * never checks maxQueued_.
 */
#include "http/workers.h"

namespace http {

Workers::Workers(size_t threads, size_t maxQueued) : maxQueued_(maxQueued ? maxQueued : 1) {
  for (size_t i = 0; i < (threads ? threads : 1); ++i) threads_.emplace_back([this] { work(); });
}

Workers::~Workers() { Stop(); }

bool Workers::Full() {
  std::lock_guard lock(mu_);
  return tasks_.size() >= maxQueued_;
}

void Workers::Push(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void Workers::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void Workers::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return !tasks_.empty() || stop_; });
      // The queue can only be empty here once stop_ is set, so every queued task runs before a
      // thread exits.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace http
