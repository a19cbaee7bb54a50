/*
 * Implements the RLWE pool's borrow-and-return operations. Each getter draws pooled polynomials
 * from a view at the requested level and wraps them in a ciphertext, a plaintext or a
 * decomposition vector, and each recycle call hands every polynomial back. The span overloads
 * dispatch on the argument count to the fixed-arity forms and stop the program when given too
 * many. The NewPool overloads build the pair-ring pool either over a fresh synchronized pool of
 * N-word buffers or over one supplied pool.
 */
#include "lattice/core/rlwe/buffer_pool.h"

#include <utility>

#include "lattice/utils/structs/pool.h"

namespace lattice::rlwe {

// Dispatches on the argument count: an empty span gives degree 2 at the pool's level, {d} gives
// degree d at the pool's level, and {d, l} gives degree d at level l. For example, {0, 4} yields
// one polynomial of five rows.
Ciphertext BufferPool::GetBuffCt(std::span<const int> dimensions) {
  switch (dimensions.size()) {
    case 0:
      return GetBuffCt();
    case 1:
      return GetBuffCt(dimensions[0]);
    case 2:
      return GetBuffCt(dimensions[0], dimensions[1]);
    default:
      Panicf("getbuffct takes 2 parameters at most");
  }
}

Ciphertext BufferPool::getBuffCt(int degree, int level) {
  // The view at (level, 0) makes GetBuffPoly return polynomials of level + 1 rows, whatever this
  // pool's own level is, so a level above the pool's is allowed.
  BufferPool view = AtLevel(level, 0);
  std::vector<ring::Poly> polys;
  polys.reserve(static_cast<size_t>(degree + 1));
  // There are degree + 1 polynomials, so the default degree 2 draws three of them.
  for (int i = 0; i <= degree; ++i) polys.push_back(view.GetBuffPoly());
  // The polynomials already have exactly level + 1 rows, and the builder attaches a fresh zero
  // metadata record. On an error the program stops with the wrapped message.
  Result<Ciphertext> ct = NewCiphertextAtLevelFromPoly(level, std::move(polys));
  if (!ct) Panicf("%s", ct.error().Wrapf("cannot create new ciphertext: %w").Message().c_str());
  return std::move(*ct);
}

void BufferPool::RecycleBuffCt(Ciphertext& ct) {
  // Only the polynomials go back to the pool; the metadata record stays with ct.
  for (ring::Poly& p : ct.Value) RecycleBuffPoly(p);
}

Plaintext BufferPool::GetBuffPt(std::span<const int> level) {
  if (level.size() > 1) {
    Panicf("getbuffpt takes 1 parameter at most but %d were given", static_cast<int>(level.size()));
  }
  // An empty span means the pool's own level.
  return level.empty() ? GetBuffPt() : GetBuffPt(level[0]);
}

Plaintext BufferPool::getBuffPt(int level) {
  BufferPool view = AtLevel(level, 0);
  // Uses the same view trick as getBuffCt, so the single polynomial has level + 1 rows.
  Result<Plaintext> pt = NewPlaintextAtLevelFromPoly(level, view.GetBuffPoly());
  if (!pt) Panicf("%s", pt.error().Wrapf("cannot create new plaintext: %w").Message().c_str());
  return std::move(*pt);
}

void BufferPool::RecycleBuffPt(Plaintext& pt) {
  for (ring::Poly& p : pt.El().Value) RecycleBuffPoly(p);
}

std::vector<ringqp::Poly> BufferPool::GetBuffDecompQP(const Parameters& params, int levelQ, int levelP) {
  // The digit count comes from the parameters. With the test's six Q and two P moduli, (5, 1)
  // gives 3 digits and (5, -1) gives 6.
  const int n = params.BaseRNSDecompositionVectorSize(levelQ, levelP);
  std::vector<ringqp::Poly> decomp;
  decomp.reserve(static_cast<size_t>(n));
  // The polynomials come from this pool unchanged, so they carry the pool's levels and not levelQ
  // and levelP.
  for (int i = 0; i < n; ++i) decomp.push_back(GetBuffPolyQP());
  return decomp;
}

void BufferPool::RecycleBuffDecompQP(std::vector<ringqp::Poly>& decomp) {
  for (ringqp::Poly& p : decomp) RecycleBuffPolyQP(p);
}

BufferPool NewPool(const ringqp::Ring& rqp) {
  // Each fresh row buffer is rqp.N() words long.
  return BufferPool(ringqp::NewPool(rqp, structs::NewSyncPoolUint64(static_cast<size_t>(rqp.N()))));
}

BufferPool NewPool(const ringqp::Ring& rqp, std::shared_ptr<ring::UintBufferPool> pool) {
  return BufferPool(ringqp::NewPool(rqp, std::move(pool)));
}

BufferPool NewPool(const ringqp::Ring& rqp, std::span<const std::shared_ptr<ring::UintBufferPool>> pools) {
  if (pools.size() > 1) {
    Panicf("the method takes at most 1 argument but %d were given", static_cast<int>(pools.size()));
  }
  // The calls are qualified so that argument lookup on ringqp::Ring cannot pick ringqp::NewPool.
  return pools.empty() ? rlwe::NewPool(rqp) : rlwe::NewPool(rqp, pools[0]);
}

}  // namespace lattice::rlwe
