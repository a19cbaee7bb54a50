// WorkQueue<T, Job>: expensive work (gate evaluations) waiting, in a bounded queue of
// its own, for the objects of a Pool<T> (gate evaluators), and run on threads of the
// queue's own, one per object the pool may lend. Whoever hands a job in (an HTTP
// handler) returns at once: it never waits for an object, so cheap requests never wait
// behind expensive ones.
//
// A Job is movable and has
//   bool Cancelled() const   // its client has gone
//   void Run(T& obj)         // the work, with the object lent for it
//   void Finish()            // after Run, once the object is back in the pool: an
//                            // answer sent here finds the pool as it was
// Bounds: at most pool.MaxLent() jobs run and Depth() wait; TryPush hands a job back
// past that, at once. Jobs start in the order they came. A job that is Cancelled when
// its turn comes never runs: it is destroyed unrun, so whatever it owns (a deferred
// answer) is released. A running job watches for its own cancellation.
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

#include "fhe/server/pool.h"

namespace fhe::server {

template <typename T, typename Job>
class WorkQueue {
 public:
  // Starts pool.MaxLent() threads. The pool must outlive the queue.
  WorkQueue(Pool<T>& pool, size_t depth) : pool_(pool), depth_(depth), threadCount_(pool.MaxLent()) {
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
      ++busy_;
      lock.unlock();
      run(std::move(job));
      lock.lock();
      --busy_;
    }
  }

  void run(Job job) {
    if (job.Cancelled()) {
      dropped_.fetch_add(1);
      return;
    }
    // A job that throws is destroyed like one that never ran; the thread goes on
    // serving the others.
    try {
      {
        // One thread per object the pool lends: Get never waits here.
        typename Pool<T>::Lease obj = pool_.Get();
        job.Run(*obj);
      }
      job.Finish();
    } catch (...) {
    }
  }

  Pool<T>& pool_;
  const size_t depth_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Job> waiting_;  // guarded by mu_
  const size_t threadCount_;
  size_t busy_ = 0;          // threads with a job taken; guarded by mu_
  bool closed_ = false;      // guarded by mu_
  std::atomic<size_t> dropped_{0};
  std::vector<std::thread> threads_;
};

}  // namespace fhe::server
