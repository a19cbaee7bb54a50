/*
 * Tests the RLWE buffer pool. It checks the shapes and levels of borrowed ciphertexts, plaintexts
 * and decomposition buffers, and the exact messages that over-long argument spans stop the program
 * with. It also checks that two pools built over one row pool hand out the same recycled rows,
 * contents included.
 */
#include "lattice/core/rlwe/buffer_pool.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "lattice/core/rlwe/parameters.h"
#include "lattice/utils/structs/pool.h"

namespace lattice::rlwe {
namespace {

// Six 20-bit Q moduli and two P moduli over N = 16.
Parameters poolParams() {
  // LogN 4 gives N = 16, the row length that expectShape checks.
  ParametersLiteral lit;
  lit.LogN = 4;
  lit.LogQ = std::vector<int>(6, 20);
  lit.LogP = std::vector<int>{20, 20};
  // A failure is recorded, but the parameters are still returned so the test can go on.
  auto [params, err] = NewParametersFromLiteral(lit);
  if (err) ADD_FAILURE() << err.Message();
  return params;
}

// Passes only if f throws Panic with exactly the message want. If f returns normally, that is
// recorded as a failure; any other exception propagates.
void expectPanic(const std::function<void()>& f, const char* want) {
  try {
    f();
    ADD_FAILURE() << "no stop, expected: " << want;
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), want);
  }
}

// Checks the degree, the level of every polynomial and 16 words in every row. It also checks that
// the metadata is present and equal to a default record.
void expectShape(const Element<ring::Poly>& el, int degree, int level, const char* name) {
  ASSERT_EQ(el.Degree(), degree) << name;
  for (const ring::Poly& p : el.Value) {
    ASSERT_EQ(p.Level(), level) << name;
    for (const auto& row : p.Coeffs) EXPECT_EQ(row.size(), 16u) << name;
  }
  ASSERT_TRUE(el.MetaData) << name;
  EXPECT_TRUE(el.MetaData->Equal(MetaData())) << name;
}

TEST(BufferPool, BorrowedShapes) {
  Parameters params = poolParams();
  // At (2, 1), the no-argument getters below show level 2.
  BufferPool pool = rlwe::NewPool(params.RingQP()).AtLevel(2, 1);
  EXPECT_EQ(pool.GetLevel(), 2);

  Ciphertext ct = pool.GetBuffCt();
  expectShape(ct, 2, 2, "no dimension");
  pool.RecycleBuffCt(ct);
  ct = pool.GetBuffCt(1);
  expectShape(ct, 1, 2, "degree 1");
  pool.RecycleBuffCt(ct);
  ct = pool.GetBuffCt(1, 0);
  expectShape(ct, 1, 0, "degree 1, level 0");
  pool.RecycleBuffCt(ct);
  // Degree 0 at level 4: a level above the pool's own level 2 is allowed.
  const int dims[] = {0, 4};
  ct = pool.GetBuffCt(std::span<const int>(dims));
  expectShape(ct, 0, 4, "span of two");
  pool.RecycleBuffCt(ct);

  Plaintext pt = pool.GetBuffPt();
  expectShape(pt, 0, 2, "plaintext");
  EXPECT_EQ(pt.Value().Level(), 2);
  pool.RecycleBuffPt(pt);
  pt = pool.GetBuffPt(5);
  expectShape(pt, 0, 5, "plaintext at 5");
  pool.RecycleBuffPt(pt);

  // Three digits at (5, 1) for these moduli, but each polynomial keeps the pool's (2, 1).
  std::vector<ringqp::Poly> decomp = pool.GetBuffDecompQP(params, 5, 1);
  ASSERT_EQ(decomp.size(), 3u);
  // The pool's levels, not the ones asked for.
  for (const ringqp::Poly& p : decomp) {
    EXPECT_EQ(p.LevelQ(), 2);
    EXPECT_EQ(p.LevelP(), 1);
  }
  pool.RecycleBuffDecompQP(decomp);
  // With levelP -1 there are six digits, as many as the Q moduli.
  decomp = pool.GetBuffDecompQP(params, 5, -1);
  EXPECT_EQ(decomp.size(), 6u);
  pool.RecycleBuffDecompQP(decomp);

  // The no-argument AtLevel gives a view at (0, 0), on both the Q and P sides.
  BufferPool low = pool.AtLevel();
  EXPECT_EQ(low.GetLevel(), 0);
  EXPECT_EQ(low.GetBuffPolyQP().LevelP(), 0);
  EXPECT_EQ(pool.AtLevel(3).GetLevel(), 3);
}

TEST(BufferPool, ArgumentCountsStop) {
  Parameters params = poolParams();
  BufferPool pool = rlwe::NewPool(params.RingQP());
  const int three[] = {1, 0, 0};
  expectPanic([&] { pool.GetBuffCt(std::span<const int>(three)); }, "getbuffct takes 2 parameters at most");
  const int two[] = {1, 0};
  expectPanic([&] { pool.GetBuffPt(std::span<const int>(two)); },
              "getbuffpt takes 1 parameter at most but 2 were given");
  expectPanic([&] { pool.AtLevel(std::span<const int>(three)); }, "atlevel takes 2 parameters at most");
  const std::shared_ptr<ring::UintBufferPool> pools[] = {structs::NewSyncPoolUint64(16),
                                                         structs::NewSyncPoolUint64(16)};
  expectPanic([&] { rlwe::NewPool(params.RingQP(), std::span<const std::shared_ptr<ring::UintBufferPool>>(pools)); },
              "the method takes at most 1 argument but 2 were given");
}

TEST(BufferPool, PoolsOverOneBufferPoolShareTheirRows) {
  Parameters params = poolParams();
  int made = 0;
  // The factory counts in made how many fresh rows the pool has to create.
  std::shared_ptr<ring::UintBufferPool> shared = structs::NewSyncPool<structs::Row<uint64_t>>([&made] {
    ++made;
    return structs::Row<uint64_t>(16, 0);
  });
  BufferPool a = rlwe::NewPool(params.RingQP(), shared).AtLevel(1, 0);
  BufferPool b = rlwe::NewPool(params.RingQP(), std::span<const std::shared_ptr<ring::UintBufferPool>>(&shared, 1));

  Ciphertext ct = a.GetBuffCt(1);
  // Degree 1 at the view's level 1: two polynomials of two rows each, so 4 fresh rows.
  EXPECT_EQ(made, 4);
  ct.Value[0].Coeffs[0][3] = 99;
  a.RecycleBuffCt(ct);
  // Recycling empties each polynomial's row list.
  for (const ring::Poly& p : ct.Value) EXPECT_TRUE(p.Coeffs.empty());

  // The other pool, Q side and P side alike, is served from the recycled rows, which hold
  // what they were left with: borrowers write before they read.
  ringqp::Poly qp = b.AtLevel(2, 0).GetBuffPolyQP();
  // A pair polynomial at (2, 0) needs three Q rows and one P row. Those are exactly the four
  // recycled rows, so no new row is made.
  EXPECT_EQ(made, 4);
  bool sawNinetyNine = false;
  for (const auto* part : {&qp.Q, &qp.P})
    for (const auto& row : part->Coeffs) sawNinetyNine = sawNinetyNine || row[3] == 99;
  EXPECT_TRUE(sawNinetyNine);
  b.RecycleBuffPolyQP(qp);
  // Level 4 needs five rows. Four recycled rows are available, so exactly one new row is made.
  Plaintext pt = a.GetBuffPt(4);
  EXPECT_EQ(made, 5);
  a.RecycleBuffPt(pt);
}

}  // namespace
}  // namespace lattice::rlwe
