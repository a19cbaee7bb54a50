// Pool<T>: a concurrency-safe pool of objects that serve one thread at a time (gate
// evaluators with their scratch state). Get lends an object through a Lease, which
// gives it back when it goes out of scope on any path, an exception's included.
//
// At most maxLent objects are out at once; Get waits for a return past that. This is
// the bound on work done at once: the pool never holds more than maxLent objects, so
// their memory is bounded whatever the load. An empty free list makes a new object.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace fhe::server {

template <typename T>
class Pool {
  struct Returner {
    Pool* pool = nullptr;
    void operator()(T* obj) const { pool->put(std::unique_ptr<T>(obj)); }
  };

 public:
  using Lease = std::unique_ptr<T, Returner>;

  Pool(std::function<std::unique_ptr<T>()> make, size_t maxLent)
      : make_(std::move(make)), maxLent_(maxLent ? maxLent : 1) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // Every lease must be back before the pool goes.
  ~Pool() = default;

  Lease Get() {
    std::unique_ptr<T> obj;
    {
      std::unique_lock lock(mu_);
      returned_.wait(lock, [&] { return lent_ < maxLent_; });
      ++lent_;
      if (!free_.empty()) {
        obj = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!obj) {
      // Made outside the lock: making an evaluator takes a while and others may return.
      try {
        obj = make_();
      } catch (...) {
        std::lock_guard lock(mu_);
        --lent_;
        returned_.notify_one();
        throw;
      }
    }
    return Lease(obj.release(), Returner{this});
  }

  size_t MaxLent() const { return maxLent_; }
  // Objects out on lease and objects waiting in the pool, for tests and reports.
  size_t Lent() const {
    std::lock_guard lock(mu_);
    return lent_;
  }
  size_t Idle() const {
    std::lock_guard lock(mu_);
    return free_.size();
  }

 private:
  void put(std::unique_ptr<T> obj) {
    std::lock_guard lock(mu_);
    free_.push_back(std::move(obj));
    --lent_;
    returned_.notify_one();
  }

  std::function<std::unique_ptr<T>()> make_;
  const size_t maxLent_;
  mutable std::mutex mu_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<T>> free_;
  size_t lent_ = 0;
};

}  // namespace fhe::server
