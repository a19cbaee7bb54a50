// BufferPool: the ring's pool of N-word scratch buffers and the polynomials built from
// them. A small value (a level and a shared reference to the underlying pool); views at
// other levels share the buffers. The underlying pool is concurrency-safe; each borrowed
// buffer belongs to one borrower, who gives it back on every way out of the operation
// that borrowed it. Borrowed buffers hold whatever their previous user left in them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lattice/ring/poly.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/structs/lease.h"
#include "lattice/utils/structs/pool.h"

namespace lattice::ring {

class Ring;

// The pool contract over N-word buffers.
using UintBufferPool = structs::BufferPool<structs::Row<uint64_t>>;

class BufferPool {
 public:
  BufferPool(int level, std::shared_ptr<UintBufferPool> pool)
      : level_(level), bufferPool_(std::move(pool)) {}

  int GetLevel() const { return level_; }
  // The same buffers at another level (not checked).
  BufferPool AtLevel(int level) const { return BufferPool(level, bufferPool_); }

  structs::Row<uint64_t> GetBuffUintArray() { return bufferPool_->Get(); }
  void RecycleBuffUintArray(structs::Row<uint64_t> buffer) { bufferPool_->Put(std::move(buffer)); }

  // A polynomial of GetLevel() + 1 pooled rows; give it back with RecycleBuffPoly.
  Poly GetBuffPoly();
  // Every row of pol back to the pool; pol is left without rows.
  void RecycleBuffPoly(Poly& pol);

  // The underlying pool, to share with other rings of the same degree.
  const std::shared_ptr<UintBufferPool>& UintPool() const { return bufferPool_; }

 private:
  int level_;
  std::shared_ptr<UintBufferPool> bufferPool_;
};

// A pool at the ring's level over a new SyncPool of N-word zeroed buffers.
std::shared_ptr<BufferPool> NewPool(const Ring& ring);
// The same over the given pool, so several rings can share one.
std::shared_ptr<BufferPool> NewPool(const Ring& ring, std::shared_ptr<UintBufferPool> pool);
// At most one pool: more stop the program with "the method takes at most 1 argument but
// %d were given".
std::shared_ptr<BufferPool> NewPool(const Ring& ring,
                                    std::span<const std::shared_ptr<UintBufferPool>> pools);

// A polynomial whose level + 1 rows are buffers taken from the pool (contents left by
// the previous user). It goes back with RecyclePolyInUintPool (or RecycleBuffPoly).
Poly NewPolyFromUintPool(UintBufferPool& pool, int level);
// Every row of pol back to the pool; pol is left without rows.
void RecyclePolyInUintPool(UintBufferPool& pool, Poly& pol);

// The home of a polynomial lease: its rows go back to the pool one by one.
struct PolyRowsHome {
  UintBufferPool* pool = nullptr;
};
inline void leaseReturn(PolyRowsHome home, Poly& pol) { RecyclePolyInUintPool(*home.pool, pol); }

// A polynomial of level + 1 pooled rows for one scope, given back on every way out (also
// when an operation stops the program). Level -1 borrows nothing.
class BorrowedPoly : public structs::Lease<Poly, PolyRowsHome> {
 public:
  BorrowedPoly(UintBufferPool& pool, int level)
      : structs::Lease<Poly, PolyRowsHome>(PolyRowsHome{&pool}, NewPolyFromUintPool(pool, level)) {}
};

// One pooled N-word row for one scope, given back on every way out.
class BorrowedRow : public structs::Lease<structs::Row<uint64_t>> {
 public:
  explicit BorrowedRow(UintBufferPool& pool) : structs::Lease<structs::Row<uint64_t>>(&pool, pool.Get()) {}
};

// Up to K pooled rows for one scope (n of them), given back on every way out; more than
// K stops the program.
template <size_t K>
class BorrowedRows {
 public:
  BorrowedRows(UintBufferPool& pool, size_t n) : n_(n) {
    if (n > K) Panicf("cannot borrow %zu rows: at most %zu", n, K);
    for (size_t i = 0; i < n; ++i) rows_[i] = structs::Borrow(pool);
  }
  structs::Row<uint64_t>& row(size_t i) { return rows_[i].get(); }
  size_t size() const { return n_; }

 private:
  size_t n_;
  std::array<structs::Lease<structs::Row<uint64_t>>, K> rows_;
};

}  // namespace lattice::ring
