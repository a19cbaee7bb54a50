// WorkQueue<Job>: expensive work (gate evaluations, wide encryptions) waiting in a
// bounded queue of its own and run on threads of the queue's own. Whoever hands a job
// in (an HTTP handler that defers its answer) returns at once, so cheap requests never
// wait behind expensive ones.
//
// A Job is movable and has
//   bool Cancelled() const   // its client has gone
//   void Run()               // the work; it sends the job's answer
// Bounds: at most Threads() jobs run and Depth() wait; TryPush hands a job back past
// that, at once. Jobs start in the order they came. A job that is Cancelled when its
// turn comes never runs: it is destroyed unrun, so whatever it owns (a deferred answer)
// is released. A running job watches for its own cancellation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace fhe::server {

template <typename Job>
class WorkQueue {
 public:
  WorkQueue(size_t threads, size_t depth) : threadCount_(threads ? threads : 1), depth_(depth) {
    threads_.reserve(threadCount_);
    for (size_t i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { serve(); });
  }
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;
  // Destroys the jobs still waiting, unrun, and waits for the running ones to return.
  ~WorkQueue() {
    std::deque<Job> dropped;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      dropped.swap(waiting_);
    }
    ready_.notify_all();
    dropped.clear();
    for (std::thread& t : threads_) t.join();
  }

  // Queues job and returns nothing, or hands it back unrun when Depth() jobs already
  // wait and no thread is free to take it.
  [[nodiscard]] std::optional<Job> TryPush(Job job) {
    {
      std::lock_guard lock(mu_);
      // A job that a free thread is about to take does not count against the depth.
      if (closed_ || waiting_.size() >= depth_ + (threadCount_ - busy_)) return job;
      waiting_.push_back(std::move(job));
    }
    ready_.notify_one();
    return std::nullopt;
  }

  size_t Threads() const { return threadCount_; }
  size_t Depth() const { return depth_; }
  // Jobs waiting for a thread, running, and dropped unrun because their client had gone;
  // for tests and reports.
  size_t Waiting() const {
    std::lock_guard lock(mu_);
    return waiting_.size();
  }
  size_t Running() const {
    std::lock_guard lock(mu_);
    return busy_;
  }
  size_t Dropped() const { return dropped_.load(); }

 private:
  void serve() {
    std::unique_lock lock(mu_);
    while (true) {
      ready_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      Job job = std::move(waiting_.front());
      waiting_.pop_front();
      // A job whose client has gone is dropped, not run: it never counts as running.
      if (job.Cancelled()) {
        lock.unlock();
        dropped_.fetch_add(1);
        { Job gone = std::move(job); }
        lock.lock();
        continue;
      }
      ++busy_;
      lock.unlock();
      run(std::move(job));
      lock.lock();
      --busy_;
    }
  }

  static void run(Job job) {
    // A job that throws is destroyed like one that never ran; the thread goes on
    // serving the others.
    try {
      job.Run();
    } catch (...) {
    }
  }

  const size_t threadCount_;
  const size_t depth_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Job> waiting_;  // guarded by mu_
  size_t busy_ = 0;          // threads running a job; guarded by mu_
  bool closed_ = false;      // guarded by mu_
  std::atomic<size_t> dropped_{0};
  std::vector<std::thread> threads_;
};

}  // namespace fhe::server
