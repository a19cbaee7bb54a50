#include "lattice/ring/digit_fold.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lattice/ring/cpu_features.h"
#include "lattice/ring/ntt.h"
#include "lattice/ring/subring.h"
#include "lattice/utils/errors.h"

namespace lattice::ring {
namespace {

constexpr uint64_t kGateQ = 134215681;  // 2^27 - 2^11 + 1

TEST(TopDigitFolds, WhenEveryWordBelowTwiceTheModulusHasItsDigits) {
  struct Case {
    uint64_t q;
    int w;
    size_t D;
    bool want;
  };
  const Case cases[] = {
      {kGateQ, 7, 4, true},                       // 28 bits hold 2q
      {kGateQ, 27, 1, false},                     // 27 bits hold q but not 2q
      {kGateQ, 9, 3, false},                      // the same 27 bits
      {(uint64_t{1} << 26) + 1, 9, 3, false},     // 2q just above 2^27
      {(uint64_t{1} << 26) - 1, 9, 3, true},      // 2q just below 2^27
      {(uint64_t{1} << 62) - 1, 63, 1, true},     // 2q below 2^63
      {(uint64_t{1} << 62) + 1, 63, 1, false},    // 2q above it
      {(uint64_t{1} << 63) + 1, 63, 2, true},     // 126 bits
      {kGateQ + 1, 7, 4, false},                  // even modulus: 2 has no inverse
      {1, 7, 4, false},
      {kGateQ, 0, 4, false},                      // no base-2 digits
      {kGateQ, 64, 1, false},
      {kGateQ, 7, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(topDigitFolds(c.q, c.w, c.D), c.want) << "q " << c.q << ", w " << c.w << ", D " << c.D;
  }
}

TEST(FoldedSumFits, SumsBelowTwoToThe32TimesTheModulus) {
  EXPECT_TRUE(foldedSumFits(kGateQ, 8));    // 2·8·q < 2^32
  EXPECT_TRUE(foldedSumFits(kGateQ, 16));        // 2·16·q just below 2^32
  EXPECT_FALSE(foldedSumFits(134250497, 16));    // just above
  EXPECT_FALSE(foldedSumFits((1 << 20) + 1, 17));  // more than one pass
  EXPECT_FALSE(foldedSumFits(kGateQ, 0));
  EXPECT_TRUE(foldedSumFits((uint64_t{1} << 30) - 35, 1));
  EXPECT_FALSE(foldedSumFits((uint64_t{1} << 31) + 11, 1));
}

// The folded keys turn the sum over all D digits into the sum over D - 1 digits and the
// word itself: sum_j d_j·k_j·2^-32 = sum_{j<D-1} d_j·k'_j + x·k'_{D-1} modulo q, for any
// word x below 2q with its digits d_j (a transform is linear, so this is the relation per
// coefficient the products use).
TEST(FoldTopDigitKeys, FoldedSumEqualsTheSumOverEveryDigit) {
  struct Case {
    uint64_t q;
    int w;
    size_t D;
  };
  const Case cases[] = {{kGateQ, 7, 4}, {536856577, 7, 5}, {536856577, 30, 1}, {(uint64_t{1} << 60) - 93, 16, 4}};
  std::mt19937_64 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q);
    ASSERT_TRUE(topDigitFolds(c.q, c.w, c.D));
    const size_t n = 64;
    std::vector<std::vector<uint64_t>> keys(c.D, std::vector<uint64_t>(n)), folded = keys;
    for (auto& row : keys) {
      for (uint64_t& k : row) k = rng() % c.q;
    }
    keys[0][0] = c.q + 5;  // a key word at q or above counts by its residue
    const std::vector<std::span<const uint64_t>> in(keys.begin(), keys.end());
    const std::vector<std::span<uint64_t>> out(folded.begin(), folded.end());
    foldTopDigitKeys(in, c.q, c.w, out);
    const uint64_t mask = c.w >= 64 ? ~uint64_t{0} : (uint64_t{1} << c.w) - 1;
    const auto mulMod = [&](uint64_t a, uint64_t b) {
      return static_cast<uint64_t>(static_cast<unsigned __int128>(a % c.q) * (b % c.q) % c.q);
    };
    const uint64_t r = [&] {  // 2^-32 mod q
      uint64_t v = 1;
      for (int b = 0; b < 32; ++b) v = v % 2 == 0 ? v / 2 : (v + c.q) / 2;
      return v;
    }();
    for (size_t i = 0; i < n; ++i) {
      // Words across [0, 2q), both ends included.
      const uint64_t x = i == 0 ? 0 : i == 1 ? 2 * c.q - 1 : rng() % (2 * c.q);
      uint64_t want = 0, got = 0;
      for (size_t j = 0; j < c.D; ++j) {
        const uint64_t d = (x >> (c.w * j)) & mask;
        want = (want + mulMod(d, keys[j][i])) % c.q;
        if (j + 1 < c.D) got = (got + mulMod(d, folded[j][i])) % c.q;
        EXPECT_LT(folded[j][i], c.q);
      }
      got = (got + mulMod(x, folded[c.D - 1][i])) % c.q;
      EXPECT_EQ(got, mulMod(want, r)) << "word " << x;
    }
  }
}

TEST(FoldTopDigitKeys, KeysThatDoNotFoldStopTheProgram) {
  std::vector<uint64_t> row(8, 1);
  const std::vector<std::span<const uint64_t>> in(4, row);
  std::vector<std::vector<uint64_t>> rows(4, std::vector<uint64_t>(8));
  const std::vector<std::span<uint64_t>> out(rows.begin(), rows.end());
  EXPECT_THROW(foldTopDigitKeys(in, kGateQ, 6, out), Panic);  // 24 bits
  EXPECT_THROW(foldTopDigitKeys(in, kGateQ, 7, std::span(out).first(3)), Panic);
}

TEST(FoldTermsFit, WordsBelowThePowerOfTwoAboveTheModulus) {
  std::vector<uint64_t> a(100, kGateQ - 1), b(37, 0);
  EXPECT_TRUE(foldTermsFit(a, b, kGateQ));
  a[99] = (uint64_t{1} << 27) - 1;  // at or above q, below 2^27 <= 2q
  EXPECT_TRUE(foldTermsFit(a, b, kGateQ));
  // Past the bound in the vector blocks and in the words after them.
  for (const size_t at : {size_t{5}, size_t{36}}) {
    std::vector<uint64_t> c = b;
    c[at] = uint64_t{1} << 27;
    EXPECT_FALSE(foldTermsFit(a, c, kGateQ)) << at;
    c[at] = uint64_t{1} << 40;
    EXPECT_FALSE(foldTermsFit({}, c, kGateQ)) << at;
  }
}

// The inverse transform of a term below 2q is s.INTT's, under every CPU level, with the
// check made by the vector kernels' reads; a word at 2q refuses the row and writes
// nothing, in a vector block and in the last word.
TEST(InverseTransformIfTermFits, TransformsRowsBelowTwiceTheModulusOnly) {
  for (const int N : {1024, 32}) {
    auto made = NewSubRingWithCustomNTT(N, kGateQ, NewNumberTheoreticTransformerStandard, 2 * uint64_t(N));
    ASSERT_TRUE(made);
    const std::shared_ptr<SubRing> s = *made;
    ASSERT_FALSE(s->generateNTTConstants());
    const size_t n = static_cast<size_t>(N);
    std::mt19937_64 rng(9);
    std::vector<uint64_t> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = i % 3 == 0 ? 2 * kGateQ - 1 : rng() % (2 * kGateQ);
    std::vector<uint64_t> want(n);
    {
      ScopedCPULevelCap cap(CPULevel::Scalar);
      s->INTT(x, want);
    }
    for (CPULevel level : {CPULevel::Scalar, CPULevel::AVX2, CPULevel::AVX512}) {
      if (level > DetectedCPULevel()) break;
      SCOPED_TRACE(testing::Message() << "N " << N << " " << CPULevelName(level));
      ScopedCPULevelCap cap(level);
      std::vector<uint64_t> got(n, 5);
      ASSERT_TRUE(inverseTransformIfTermFits(*s, x, got));
      EXPECT_EQ(got, want);
      for (const size_t at : {size_t{3}, n - 1}) {
        std::vector<uint64_t> over = x;
        over[at] = 2 * kGateQ;
        std::vector<uint64_t> untouched(n, 5);
        EXPECT_FALSE(inverseTransformIfTermFits(*s, over, untouched)) << at;
        EXPECT_EQ(untouched, std::vector<uint64_t>(n, 5)) << at;
      }
    }
  }
}

}  // namespace
}  // namespace lattice::ring
