/*
 * Builds and uses the pair-ring scratch pool. NewPool gives each present side of the ring its own
 * ring pool, and both pools sit over one word-buffer pool sized to the pair ring's N. Level views
 * wrap new ring pools at the requested levels. The pair get and recycle calls act on each present
 * side in turn. The Q-only calls go through q, which stops the program when PoolQ is absent.
 */
#include "lattice/ring/ringqp/buffer_pool.h"

#include "lattice/utils/errors.h"
#include "lattice/utils/structs/pool.h"

namespace lattice::ringqp {

BufferPool NewPool(const Ring& r) {
  // N() is RingQ's degree, else RingP's, so rows from either side have the same length and can be
  // swapped between sides.
  return NewPool(r, structs::NewSyncPoolUint64(static_cast<size_t>(r.N())));
}

BufferPool NewPool(const Ring& r, std::shared_ptr<ring::UintBufferPool> pool) {
  BufferPool p;
  if (r.RingQ) p.PoolQ = ring::NewPool(*r.RingQ, pool);
  if (r.RingP) p.PoolP = ring::NewPool(*r.RingP, pool);
  return p;
}

BufferPool NewPool(const Ring& r, std::span<const std::shared_ptr<ring::UintBufferPool>> pools) {
  if (pools.size() > 1)
    Panicf("the method takes at most 1 argument but %d were given", static_cast<int>(pools.size()));
  // An empty span takes the one-ring form and makes a fresh word pool; a single entry is shared by
  // both sides.
  return pools.empty() ? NewPool(r) : NewPool(r, pools[0]);
}

BufferPool BufferPool::AtLevel(std::span<const int> levels) const {
  switch (levels.size()) {
    case 0:
      return atLevel(0, 0);
    case 1:
      return atLevel(levels[0], 0);
    case 2:
      return atLevel(levels[0], levels[1]);
    default:
      Panicf("atlevel takes 2 parameters at most");
  }
}

BufferPool BufferPool::atLevel(int levelQ, int levelP) const {
  BufferPool p;
  // Each view is a new ring pool built by the side's AtLevel, so the level of the pool it came
  // from is unchanged.
  if (PoolQ) p.PoolQ = std::make_shared<ring::BufferPool>(PoolQ->AtLevel(levelQ));
  if (PoolP) p.PoolP = std::make_shared<ring::BufferPool>(PoolP->AtLevel(levelP));
  return p;
}

Poly BufferPool::GetBuffPolyQP() {
  Poly p;
  if (PoolQ) p.Q = PoolQ->GetBuffPoly();
  // An absent side leaves that part without rows (level -1).
  if (PoolP) p.P = PoolP->GetBuffPoly();
  return p;
}

void BufferPool::RecycleBuffPolyQP(Poly& poly) {
  if (PoolQ) PoolQ->RecycleBuffPoly(poly.Q);
  if (PoolP) PoolP->RecycleBuffPoly(poly.P);
}

ring::BufferPool& BufferPool::q(const char* op) const {
  if (!PoolQ) Panicf("cannot %s: the Q side of the pool is absent", op);
  return *PoolQ;
}

int BufferPool::GetLevel() const { return q("GetLevel").GetLevel(); }
structs::Row<uint64_t> BufferPool::GetBuffUintArray() { return q("GetBuffUintArray").GetBuffUintArray(); }
void BufferPool::RecycleBuffUintArray(structs::Row<uint64_t> buffer) {
  q("RecycleBuffUintArray").RecycleBuffUintArray(std::move(buffer));
}
ring::Poly BufferPool::GetBuffPoly() { return q("GetBuffPoly").GetBuffPoly(); }
void BufferPool::RecycleBuffPoly(ring::Poly& pol) { q("RecycleBuffPoly").RecycleBuffPoly(pol); }

}  // namespace lattice::ringqp
