/*
 * Builds polynomials out of pooled N-word rows and returns them to the pool row by row. It also
 * makes shared BufferPool handles at a ring's level, either over a new pool sized to the ring
 * degree or over a pool the caller passes in, so that several rings can draw on the same buffers.
 */
#include "lattice/ring/buffer_pool.h"

#include "lattice/ring/rings.h"
#include "lattice/utils/errors.h"

namespace lattice::ring {

Poly BufferPool::GetBuffPoly() { return NewPolyFromUintPool(*bufferPool_, level_); }

void BufferPool::RecycleBuffPoly(Poly& pol) { RecyclePolyInUintPool(*bufferPool_, pol); }

std::shared_ptr<BufferPool> NewPool(const Ring& ring) {
  return std::make_shared<BufferPool>(
      ring.Level(), structs::NewSyncPoolUint64(static_cast<size_t>(ring.N())));
}

std::shared_ptr<BufferPool> NewPool(const Ring& ring, std::shared_ptr<UintBufferPool> pool) {
  return std::make_shared<BufferPool>(ring.Level(), std::move(pool));
}

std::shared_ptr<BufferPool> NewPool(const Ring& ring,
                                    std::span<const std::shared_ptr<UintBufferPool>> pools) {
  if (pools.size() > 1) {
    Panicf("the method takes at most 1 argument but %d were given", static_cast<int>(pools.size()));
  }
  // No pool given makes a new one sized by ring.N(); exactly one given is shared as is.
  if (pools.empty()) return NewPool(ring);
  return NewPool(ring, pools[0]);
}

Poly NewPolyFromUintPool(UintBufferPool& pool, int level) {
  Poly p;
  p.Coeffs.reserve(static_cast<size_t>(level + 1));
  for (int i = 0; i <= level; ++i) p.Coeffs.push_back(pool.Get());
  return p;
}

void RecyclePolyInUintPool(UintBufferPool& pool, Poly& pol) {
  for (auto& row : pol.Coeffs) pool.Put(std::move(row));
  // Clearing drops the moved-from rows, so the polynomial can no longer reach buffers that the
  // pool may already have lent to someone else.
  pol.Coeffs.clear();
}

}  // namespace lattice::ring
