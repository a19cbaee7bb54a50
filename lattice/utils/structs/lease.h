// Lease: an object borrowed from a pool for one scope. The lease gives it back on every
// way out (destructor, exceptions included) or earlier by Return; it moves, so a lease
// can be handed on, and does not copy, so an object has exactly one borrower.
//
// The home of a lease is the pool it came from (a BufferPool<T>*) or any value for which
// an unqualified leaseReturn(home, object) gives the object back: the ring and pair-ring
// packages define theirs for polynomials, whose rows go back one by one.
#pragma once

#include <utility>

#include "lattice/utils/structs/pool.h"

namespace lattice::structs {

template <typename T>
void leaseReturn(BufferPool<T>* pool, T& object) {
  pool->Put(std::move(object));
}

template <typename T, typename Home = BufferPool<T>*>
class Lease {
 public:
  // No object: Return and the destructor do nothing.
  Lease() = default;
  Lease(Home home, T object) : home_(std::move(home)), object_(std::move(object)), held_(true) {}
  ~Lease() { Return(); }

  Lease(Lease&& other) noexcept
      : home_(std::move(other.home_)), object_(std::move(other.object_)), held_(std::exchange(other.held_, false)) {}
  Lease& operator=(Lease&& other) noexcept {
    if (this != &other) {
      Return();
      home_ = std::move(other.home_);
      object_ = std::move(other.object_);
      held_ = std::exchange(other.held_, false);
    }
    return *this;
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  T& get() { return object_; }
  const T& get() const { return object_; }
  T& operator*() { return object_; }
  T* operator->() { return &object_; }
  bool Held() const { return held_; }

  // Gives the object back now; the lease then holds none.
  void Return() {
    if (held_) {
      held_ = false;
      leaseReturn(home_, object_);
    }
  }

 private:
  Home home_{};
  T object_{};
  bool held_ = false;
};

// An object of pool, lent for the lease's life.
template <typename T>
Lease<T> Borrow(BufferPool<T>& pool) {
  return Lease<T>(&pool, pool.Get());
}

}  // namespace lattice::structs
