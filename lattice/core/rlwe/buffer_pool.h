// BufferPool: the RLWE layer's scratch pool. Evaluators, encryptors and key generators
// borrow temporary ciphertexts, plaintexts, pair polynomials and gadget-decomposition
// buffers from it instead of allocating them. It is the pair-ring pool (whose operations
// are its own) over one concurrency-safe pool of N-word buffers shared by the Q and P
// sides; its level is the Q side's.
//
// A pool value is an immutable view: AtLevel makes a new view over the same buffers, and
// views may be shared between threads. A borrowed object is built over pooled rows (one
// buffer per row) holding whatever their last user left, belongs to its borrower's
// thread, and must be recycled exactly once, on every way out of the borrowing operation.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/core/rlwe/element.h"
#include "lattice/core/rlwe/metadata.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/plaintext.h"
#include "lattice/ring/buffer_pool.h"
#include "lattice/ring/ringqp/buffer_pool.h"
#include "lattice/ring/ringqp/poly.h"
#include "lattice/ring/ringqp/rings.h"
#include "lattice/utils/structs/lease.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

class BufferPool : public ringqp::BufferPool {
 public:
  BufferPool() = default;
  // Wraps a pair-ring pool (implicit, so that a pair pool can be handed where an RLWE pool
  // is expected).
  BufferPool(ringqp::BufferPool pool) : ringqp::BufferPool(std::move(pool)) {}

  // Views at levels (0, 0), (levelQ, 0) or (levelQ, levelP); more than two levels stop the
  // program with "atlevel takes 2 parameters at most".
  BufferPool AtLevel() const { return BufferPool(ringqp::BufferPool::AtLevel()); }
  BufferPool AtLevel(int levelQ) const { return BufferPool(ringqp::BufferPool::AtLevel(levelQ)); }
  BufferPool AtLevel(int levelQ, int levelP) const { return BufferPool(ringqp::BufferPool::AtLevel(levelQ, levelP)); }
  BufferPool AtLevel(std::span<const int> levels) const { return BufferPool(ringqp::BufferPool::AtLevel(levels)); }

  // A borrowed ciphertext of degree + 1 polynomials of level + 1 rows with a zero metadata
  // record (flags clear, scale zero). Defaults: degree 2, the pool's level. The span form
  // takes at most two dimensions (degree, level); more stop the program with
  // "getbuffct takes 2 parameters at most".
  Ciphertext GetBuffCt() { return getBuffCt(2, GetLevel()); }
  Ciphertext GetBuffCt(int degree) { return getBuffCt(degree, GetLevel()); }
  Ciphertext GetBuffCt(int degree, int level) { return getBuffCt(degree, level); }
  Ciphertext GetBuffCt(std::span<const int> dimensions);
  // Every row buffer of every polynomial back to the pool; ct is left without rows.
  void RecycleBuffCt(Ciphertext& ct);

  // A borrowed plaintext of one polynomial of level + 1 rows (default the pool's level)
  // with a zero metadata record. The span form takes at most one level; more stop the
  // program with "getbuffpt takes 1 parameter at most but %d were given".
  Plaintext GetBuffPt() { return getBuffPt(GetLevel()); }
  Plaintext GetBuffPt(int level) { return getBuffPt(level); }
  Plaintext GetBuffPt(std::span<const int> level);
  void RecycleBuffPt(Plaintext& pt);

  // One pooled pair polynomial per RNS digit at (levelQ, levelP), each with the pool's
  // current levels (not levelQ and levelP).
  std::vector<ringqp::Poly> GetBuffDecompQP(const Parameters& params, int levelQ, int levelP);
  void RecycleBuffDecompQP(std::vector<ringqp::Poly>& decomp);

 private:
  Ciphertext getBuffCt(int degree, int level);
  Plaintext getBuffPt(int level);
};

// A pool over rqp on a new pool of zero-filled N-word buffers (N of RingQ, else of RingP,
// else 0), or on the one pool given, so that several pools can share their buffers. More
// than one pool stops the program with "the method takes at most 1 argument but %d were
// given". Unqualified calls with a ringqp::Ring also find ringqp::NewPool by argument
// lookup: write rlwe::NewPool.
BufferPool NewPool(const ringqp::Ring& rqp);
BufferPool NewPool(const ringqp::Ring& rqp, std::shared_ptr<ring::UintBufferPool> pool);
BufferPool NewPool(const ringqp::Ring& rqp, std::span<const std::shared_ptr<ring::UintBufferPool>> pools);

// The leases' way back: every row buffer of a ciphertext, of a pair-ring element or of a
// gadget decomposition to the pool.
inline void leaseReturn(BufferPool& pool, Ciphertext& ct) { pool.RecycleBuffCt(ct); }
inline void leaseReturn(BufferPool& pool, Element<ringqp::Poly>& el) {
  for (ringqp::Poly& p : el.Value) pool.RecycleBuffPolyQP(p);
}
inline void leaseReturn(BufferPool& pool, std::vector<ringqp::Poly>& decomp) { pool.RecycleBuffDecompQP(decomp); }

// A ciphertext of degree + 1 pooled polynomials at level for one scope, given back on
// every way out (also when an operation stops the program); it comes with a zero metadata
// record of its own.
class BorrowedCt : public structs::Lease<Ciphertext, BufferPool> {
 public:
  BorrowedCt(BufferPool pool, int degree, int level)
      : structs::Lease<Ciphertext, BufferPool>(pool, pool.GetBuffCt(degree, level)) {}
};

// A degree-one element over the pair ring at (levelQ, levelP) of pooled rows for one
// scope, with the given metadata record.
class BorrowedCtQP : public structs::Lease<Element<ringqp::Poly>, BufferPool> {
 public:
  BorrowedCtQP(const BufferPool& pool, int levelQ, int levelP, std::shared_ptr<MetaData> md)
      : BorrowedCtQP(pool.AtLevel(levelQ, levelP), std::move(md)) {}

 private:
  BorrowedCtQP(BufferPool at, std::shared_ptr<MetaData> md)
      : structs::Lease<Element<ringqp::Poly>, BufferPool>(at, degreeOne(at, std::move(md))) {}
  static Element<ringqp::Poly> degreeOne(BufferPool& at, std::shared_ptr<MetaData> md) {
    Element<ringqp::Poly> el;
    el.MetaData = std::move(md);
    el.Value.push_back(at.GetBuffPolyQP());
    el.Value.push_back(at.GetBuffPolyQP());
    return el;
  }
};

// A gadget decomposition buffer (one pair polynomial per digit of params at (levelQ,
// levelP)) for one scope.
class BorrowedDecompQP : public structs::Lease<std::vector<ringqp::Poly>, BufferPool> {
 public:
  BorrowedDecompQP(const BufferPool& pool, const Parameters& params, int levelQ, int levelP)
      : BorrowedDecompQP(params, pool.AtLevel(levelQ, levelP), levelQ, levelP) {}

 private:
  BorrowedDecompQP(const Parameters& params, BufferPool at, int levelQ, int levelP)
      : structs::Lease<std::vector<ringqp::Poly>, BufferPool>(at, at.GetBuffDecompQP(params, levelQ, levelP)) {}
};

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::BufferPool> {
  static constexpr std::string_view value = "rlwe.BufferPool";
};
}  // namespace lattice
