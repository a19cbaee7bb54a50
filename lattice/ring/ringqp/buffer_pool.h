// BufferPool: the pair ring's scratch pool, a ring BufferPool over RingQ and one over RingP
// (either may be absent), both drawing their N-word buffers from one shared
// concurrency-safe pool, so Q and P scratch rows of the same degree recycle into each other.
// A small value; views at other levels share the buffers. The Q-side operations
// (GetBuffPoly, GetBuffUintArray, GetLevel, RecycleBuffPoly, RecycleBuffUintArray) act on
// PoolQ and stop the program when it is absent.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lattice/ring/buffer_pool.h"
#include "lattice/ring/ringqp/poly.h"
#include "lattice/ring/ringqp/rings.h"
#include "lattice/utils/type_name.h"

namespace lattice::ringqp {

class BufferPool {
 public:
  std::shared_ptr<ring::BufferPool> PoolQ;
  std::shared_ptr<ring::BufferPool> PoolP;

  BufferPool() = default;
  BufferPool(std::shared_ptr<ring::BufferPool> poolQ, std::shared_ptr<ring::BufferPool> poolP)
      : PoolQ(std::move(poolQ)), PoolP(std::move(poolP)) {}

  // Pools at levels (0, 0), (levelQ, 0) or (levelQ, levelP) over the same buffers; an
  // absent side stays absent. More than two levels stop the program with "atlevel takes 2
  // parameters at most".
  BufferPool AtLevel() const { return atLevel(0, 0); }
  BufferPool AtLevel(int levelQ) const { return atLevel(levelQ, 0); }
  BufferPool AtLevel(int levelQ, int levelP) const { return atLevel(levelQ, levelP); }
  BufferPool AtLevel(std::span<const int> levels) const;

  // A pair polynomial of pooled rows: level + 1 rows from each present side.
  Poly GetBuffPolyQP();
  // Every row buffer of each part back to its side; the parts are left without rows.
  void RecycleBuffPolyQP(Poly& poly);

  // The Q side.
  int GetLevel() const;
  structs::Row<uint64_t> GetBuffUintArray();
  void RecycleBuffUintArray(structs::Row<uint64_t> buffer);
  ring::Poly GetBuffPoly();
  void RecycleBuffPoly(ring::Poly& pol);

 private:
  BufferPool atLevel(int levelQ, int levelP) const;
  ring::BufferPool& q(const char* op) const;
};

// The leases' way back: the rows of a Q polynomial or of both parts to their sides.
inline void leaseReturn(BufferPool& pool, ring::Poly& pol) { pool.RecycleBuffPoly(pol); }
inline void leaseReturn(BufferPool& pool, Poly& pol) { pool.RecycleBuffPolyQP(pol); }

// A polynomial over Q of level + 1 pooled rows for one scope, given back on every way
// out (also when an operation stops the program).
class BorrowedPolyQ : public structs::Lease<ring::Poly, BufferPool> {
 public:
  BorrowedPolyQ(const BufferPool& pool, int level)
      : BorrowedPolyQ(pool.AtLevel(level)) {}

 private:
  explicit BorrowedPolyQ(BufferPool at) : structs::Lease<ring::Poly, BufferPool>(at, at.GetBuffPoly()) {}
};

// The same for a pair polynomial at (levelQ, levelP); a negative level gives no rows.
class BorrowedPolyQP : public structs::Lease<Poly, BufferPool> {
 public:
  BorrowedPolyQP(const BufferPool& pool, int levelQ, int levelP) : BorrowedPolyQP(pool.AtLevel(levelQ, levelP)) {}

 private:
  explicit BorrowedPolyQP(BufferPool at) : structs::Lease<Poly, BufferPool>(at, at.GetBuffPolyQP()) {}
};

// A pool over the pair ring on a new concurrency-safe pool of N-word buffers (N of RingQ,
// else of RingP), or on the one pool given; more than one stops the program with "the
// method takes at most 1 argument but %d were given".
BufferPool NewPool(const Ring& r);
BufferPool NewPool(const Ring& r, std::shared_ptr<ring::UintBufferPool> pool);
BufferPool NewPool(const Ring& r, std::span<const std::shared_ptr<ring::UintBufferPool>> pools);

}  // namespace lattice::ringqp

namespace lattice {
template <>
struct TypeNameOf<ringqp::BufferPool> {
  static constexpr std::string_view value = "ringqp.BufferPool";
};
}  // namespace lattice
