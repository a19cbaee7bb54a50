/*
 * Tests the pair pool. Both sides must draw from one word pool, and each level view must set each
 * side's level. Too many levels or too many pools must stop the program with their messages. An
 * absent side must give a part without rows.
 */
#include "lattice/ring/ringqp/buffer_pool.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lattice/ring/ringqp/ringqp_test_fixture.h"
#include "lattice/utils/panic_text_test.h"

namespace lattice::ringqp {
namespace {

using testing::kN;
using testing::PairRing;

TEST(PairPool, LevelsAndOneSharedPool) {
  const Ring& r = PairRing();
  BufferPool pool = NewPool(r);
  ASSERT_TRUE(pool.PoolQ && pool.PoolP);
  EXPECT_EQ(pool.PoolQ->UintPool(), pool.PoolP->UintPool());
  // The fixture's Q has three primes, so the full-level Q side reports level 2.
  EXPECT_EQ(pool.GetLevel(), 2);

  const BufferPool none = pool.AtLevel();
  EXPECT_EQ(none.PoolQ->GetLevel(), 0);
  EXPECT_EQ(none.PoolP->GetLevel(), 0);
  const BufferPool one = pool.AtLevel(2);
  EXPECT_EQ(one.PoolQ->GetLevel(), 2);
  EXPECT_EQ(one.PoolP->GetLevel(), 0);
  BufferPool two = pool.AtLevel(1, 1);
  EXPECT_EQ(two.PoolQ->GetLevel(), 1);
  EXPECT_EQ(two.PoolP->GetLevel(), 1);
  const int three[] = {0, 0, 0};
  // Three levels fall to the default case of the span overload.
  EXPECT_EQ(PanicText([&] { (void)pool.AtLevel(three); }), "atlevel takes 2 parameters at most");

  // A P row given back is a Q row later: one pool serves both sides.
  Poly p = two.GetBuffPolyQP();
  EXPECT_EQ(p.LevelQ(), 1);
  EXPECT_EQ(p.LevelP(), 1);
  for (const auto& row : p.P.Coeffs) EXPECT_EQ(row.size(), static_cast<size_t>(kN));
  const uint64_t* pRow = p.P.Coeffs[0].data();
  // Only the P part moves into a pair with an empty Q part, so the pair recycle below returns just
  // the P rows; the Q rows go back through PoolQ on their own.
  Poly onlyP(ring::Poly(), std::move(p.P));
  ring::Poly q = std::move(p.Q);
  pool.PoolQ->RecycleBuffPoly(q);
  two.RecycleBuffPolyQP(onlyP);
  EXPECT_EQ(onlyP.LevelP(), -1);
  bool seen = false;
  // Four row buffers were returned, two Q rows and two P rows, so four gets from the Q side are
  // tried to find the P row's storage.
  for (int i = 0; i < 4; ++i) seen |= pool.GetBuffUintArray().data() == pRow;
  EXPECT_TRUE(seen);
}

TEST(PairPool, AbsentSidesAndArgumentCount) {
  const Ring& r = PairRing();
  // A level of -1 drops RingP, so NewPool builds no P side, and asking the view for P level 1
  // still gives a P part of level -1.
  BufferPool qOnly = NewPool(r.AtLevel(1, -1));
  EXPECT_FALSE(qOnly.PoolP);
  Poly p = qOnly.AtLevel(1, 1).GetBuffPolyQP();
  EXPECT_EQ(p.LevelQ(), 1);
  EXPECT_EQ(p.LevelP(), -1);
  qOnly.RecycleBuffPolyQP(p);

  BufferPool pOnly = NewPool(r.AtLevel(-1, 0));
  EXPECT_EQ(PanicText([&] { (void)pOnly.GetBuffPoly(); }), "cannot GetBuffPoly: the Q side of the pool is absent");

  auto shared = structs::NewSyncPoolUint64(kN);
  const std::shared_ptr<ring::UintBufferPool> given[] = {shared, shared};
  // The first entry of the one-entry span becomes the word pool behind the Q side.
  EXPECT_EQ(NewPool(r, std::span(given, 1)).PoolQ->UintPool(), shared);
  EXPECT_EQ(PanicText([&] { (void)NewPool(r, std::span(given, 2)); }),
            "the method takes at most 1 argument but 2 were given");
}

}  // namespace
}  // namespace lattice::ringqp
