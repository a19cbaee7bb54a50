// Buffer pools: the pool contract and its concurrency-safe implementation, from which
// the ring, pair-ring and RLWE layers borrow N-word scratch buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lattice::structs {

// The pool contract. An object belongs to the pool between Put and Get and to exactly
// one borrower between Get and Put; a borrower gives it back on every way out.
template <typename T>
class BufferPool {
 public:
  virtual ~BufferPool() = default;
  // An object from the pool; never fails (an empty pool makes one).
  virtual T Get() = 0;
  // Gives an object back. It must not be touched afterwards.
  virtual void Put(T object) = 0;
};

// A concurrency-safe pool: a mutex-guarded free list, with a maker that produces a new
// object when the list is empty. Objects come back as their last borrower left them.
template <typename T>
class SyncPool final : public BufferPool<T> {
 public:
  explicit SyncPool(std::function<T()> maker) : maker_(std::move(maker)) {}

  T Get() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!free_.empty()) {
        T object = std::move(free_.back());
        free_.pop_back();
        return object;
      }
    }
    return maker_();
  }

  void Put(T object) override {
    std::lock_guard<std::mutex> lock(mu_);
    free_.push_back(std::move(object));
  }

 private:
  std::function<T()> maker_;
  std::mutex mu_;
  std::vector<T> free_;
};

// A pool that calls maker when it is empty. Shared by every user that is handed it.
template <typename T>
std::shared_ptr<SyncPool<T>> NewSyncPool(std::function<T()> maker) {
  return std::make_shared<SyncPool<T>>(std::move(maker));
}

// A pool of n-word buffers; a fresh buffer is zero-filled.
std::shared_ptr<SyncPool<std::vector<uint64_t>>> NewSyncPoolUint64(size_t n);

}  // namespace lattice::structs
