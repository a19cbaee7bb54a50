// Buffer pools: the pool contract and its concurrency-safe implementation, from which
// the ring, pair-ring and RLWE layers borrow N-word scratch buffers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "lattice/utils/structs/row.h"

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

// A concurrency-safe pool: a mutex-guarded free list behind a per-thread front, with a
// maker that produces a new object when both are empty. Each thread keeps up to
// kFrontObjects objects of each of the last kFrontPools pools it used, so that the many
// borrows of one operation take no mutex in steady use; a front goes back to the shared
// list when it is evicted or its thread ends (and is dropped with a pool that is gone).
// Objects come back as their last borrower left them.
template <typename T>
class SyncPool final : public BufferPool<T> {
 public:
  static constexpr size_t kFrontObjects = 32;
  static constexpr size_t kFrontPools = 4;

  explicit SyncPool(std::function<T()> maker) : maker_(std::move(maker)), shared_(std::make_shared<shared>()) {
    static std::atomic<uint64_t> next{1};
    id_ = next.fetch_add(1, std::memory_order_relaxed);
  }

  T Get() override {
    front& f = frontOf();
    if (!f.objects.empty()) {
      T object = std::move(f.objects.back());
      f.objects.pop_back();
      return object;
    }
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      if (!shared_->free.empty()) {
        T object = std::move(shared_->free.back());
        shared_->free.pop_back();
        return object;
      }
    }
    return maker_();
  }

  void Put(T object) override {
    front& f = frontOf();
    if (f.objects.size() < kFrontObjects) {
      f.objects.push_back(std::move(object));
      return;
    }
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->free.push_back(std::move(object));
  }

 private:
  struct shared {
    std::mutex mu;
    std::vector<T> free;
  };
  struct front {
    uint64_t id = 0;
    std::weak_ptr<shared> home;
    std::vector<T> objects;

    // The objects back to their pool's shared list, or dropped when the pool is gone.
    void flush() {
      if (std::shared_ptr<shared> h = home.lock()) {
        std::lock_guard<std::mutex> lock(h->mu);
        for (T& o : objects) h->free.push_back(std::move(o));
      }
      objects.clear();
      home.reset();
      id = 0;
    }
  };
  struct fronts {
    front slots[kFrontPools];
    size_t nextVictim = 0;
    ~fronts() {
      for (front& f : slots) f.flush();
    }
  };

  front& frontOf() {
    thread_local fronts mine;
    for (front& f : mine.slots) {
      if (f.id == id_) return f;
    }
    front& f = mine.slots[mine.nextVictim];
    mine.nextVictim = (mine.nextVictim + 1) % kFrontPools;
    f.flush();
    f.id = id_;
    f.home = shared_;
    return f;
  }

  std::function<T()> maker_;
  std::shared_ptr<shared> shared_;
  // Never reused, so that a front of a pool that is gone matches no later pool.
  uint64_t id_ = 0;
};

// A pool that calls maker when it is empty. Shared by every user that is handed it.
template <typename T>
std::shared_ptr<SyncPool<T>> NewSyncPool(std::function<T()> maker) {
  return std::make_shared<SyncPool<T>>(std::move(maker));
}

// A pool of n-word buffers; a fresh buffer is zero-filled.
std::shared_ptr<SyncPool<Row<uint64_t>>> NewSyncPoolUint64(size_t n);

}  // namespace lattice::structs
