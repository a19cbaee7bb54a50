// Workers: a fixed set of threads that run tasks from a bounded queue. Only the thread
// that feeds the queue asks Full and pushes, so a task is never refused after Full said
// there was room.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace http {

class Workers {
 public:
  Workers(size_t threads, size_t maxQueued);
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  // Stop.
  ~Workers();

  // Whether maxQueued tasks are waiting for a thread.
  bool Full();
  void Push(std::function<void()> task);
  // Runs the tasks already queued, then joins the threads.
  void Stop();

 private:
  void work();

  const size_t maxQueued_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

}  // namespace http
