#include "lattice/ring/digit_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "lattice/ring/cpu_features.h"
#include "lattice/ring/cpu_levels_test.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/ntt.h"
#include "lattice/ring/primes.h"
#include "lattice/ring/subring.h"
#include "lattice/utils/errors.h"

namespace lattice::ring {
namespace {

using RowIn = std::span<const uint64_t>;
using RowOut = std::span<uint64_t>;

// f() under the scalar loops, whatever the machine.
template <typename F>
void scalar(F f) {
  ScopedCPULevelCap cap(CPULevel::Scalar);
  f();
}

std::vector<uint64_t> randomRow(size_t n, std::mt19937_64& rng) {
  std::vector<uint64_t> r(n);
  for (auto& x : r) x = rng();
  return r;
}

// The dispatched loops give the words of the scalar ones, on lengths that are and are
// not multiples of eight, for every shift up to past 64.
TEST(DigitKernels, DecomposeRowMatchesScalar) {
  struct Case {
    size_t n;
    int w;
    size_t firstDigit;
    size_t count;
  };
  const Case cases[] = {{1024, 7, 0, 4}, {1024, 0, 0, 1}, {20, 7, 2, 11}, {64, 1, 60, 8},
                        {16, 63, 0, 3},  {8, 40, 1, 2},  {13, 7, 0, 4},  {3, 7, 1, 2}};
  std::mt19937_64 rng(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " w " << c.w << " first " << c.firstDigit);
    const std::vector<uint64_t> x = randomRow(c.n, rng);
    const uint64_t mask = digitMask(c.w);
    std::vector<std::vector<uint64_t>> want(c.count, std::vector<uint64_t>(c.n, 2));
    const std::vector<RowOut> wv(want.begin(), want.end());
    scalar([&] { decomposeRow(x, c.w, mask, c.firstDigit, wv); });
    for (CPULevel level : vectorLevels()) {
      std::vector<std::vector<uint64_t>> got(c.count, std::vector<uint64_t>(c.n, 1));
      const std::vector<RowOut> g(got.begin(), got.end());
      ScopedCPULevelCap cap(level);
      decomposeRow(x, c.w, mask, c.firstDigit, g);
      EXPECT_EQ(got, want) << CPULevelName(level);
    }
    // The digits recompose the low bits they cover.
    for (size_t i = 0; i < c.n; ++i) {
      const uint64_t shift = static_cast<uint64_t>(c.w) * c.firstDigit;
      if (c.w == 0 || shift >= 64) continue;
      uint64_t back = 0;
      for (size_t j = 0; j < c.count && shift + c.w * j < 64; ++j) back |= want[j][i] << (c.w * j);
      const uint64_t covered = c.w * c.count + shift >= 64 ? ~uint64_t{0} >> shift : (uint64_t{1} << (c.w * c.count)) - 1;
      ASSERT_EQ(back, (x[i] >> shift) & covered);
    }
  }
}

std::shared_ptr<SubRing> newSubRing(bool conjugate, int N, uint64_t q) {
  const uint64_t nthRoot = uint64_t(conjugate ? 4 : 2) * N;
  auto r = NewSubRingWithCustomNTT(
      N, q, conjugate ? NewNumberTheoreticTransformerConjugateInvariant : NewNumberTheoreticTransformerStandard,
      nthRoot);
  if (!r) {
    ADD_FAILURE() << r.error().Message();
    return nullptr;
  }
  if (Error err = (*r)->generateNTTConstants()) ADD_FAILURE() << err.Message();
  return *r;
}

uint64_t nttPrime(int bits, uint64_t nthRoot) { return NewNTTFriendlyPrimesGenerator(bits, nthRoot).NextDownstreamPrime().value(); }

// The digit transforms taken in one step are the split rows transformed one by one, word
// for word: under every CPU level the machine has, on rings of an odd and an even
// number of stages, for rows of edge values, for digits that run into and past the top of
// the words, and for rows and masks the 32-bit lanes cannot take (which split first); the
// words below 2q that a folded sum takes are congruent to them.
TEST(DigitKernels, DecomposeRowNTTMatchesSplitThenTransform) {
  enum class Fill { Random, Zero, QMinus1, AllOnes32, Above32, AllOnes64 };
  struct Ring {
    bool conjugate;
    int N;
    uint64_t q;
  };
  const Ring rings[] = {{false, 1024, 134215681},
                        {false, 32, 134215681},
                        {false, 2048, nttPrime(27, 4096)},
                        {false, 64, nttPrime(29, 128)},
                        {false, 64, nttPrime(31, 128)},
                        {true, 32, 134215681}};
  struct Digits {
    int w;
    size_t firstDigit;
    size_t count;
  };
  // Seven-bit digits as the gate takes them; one-bit digits in more rows than one pass of
  // the kernel; digits past bit 32 and past bit 64; digits as wide as the signed words of
  // the 32-bit lanes take at N = 1024; a mask of 4q or more; no split.
  const Digits digitCases[] = {{7, 0, 4}, {7, 2, 3}, {1, 0, 17}, {7, 4, 3}, {20, 2, 2}, {27, 0, 2}, {28, 0, 1}, {29, 0, 1},
                               {0, 0, 1}};
  const Fill fills[] = {Fill::Random, Fill::Zero, Fill::QMinus1, Fill::AllOnes32, Fill::Above32, Fill::AllOnes64};
  std::mt19937_64 rng(5);
  for (const Ring& r : rings) {
    const std::shared_ptr<SubRing> s = newSubRing(r.conjugate, r.N, r.q);
    ASSERT_NE(s, nullptr);
    const size_t n = static_cast<size_t>(r.N);
    for (const Digits& dc : digitCases) {
      for (Fill f : fills) {
        SCOPED_TRACE(::testing::Message() << "N " << r.N << " q " << r.q << " conjugate " << r.conjugate << " w "
                                          << dc.w << " first " << dc.firstDigit << " count " << dc.count
                                          << " fill " << static_cast<int>(f));
        std::vector<uint64_t> x(n);
        for (size_t i = 0; i < n; ++i) {
          switch (f) {
            case Fill::Random: x[i] = rng() % r.q; break;
            case Fill::Zero: x[i] = 0; break;
            case Fill::QMinus1: x[i] = r.q - 1; break;
            case Fill::AllOnes32: x[i] = 0xffffffffu; break;
            case Fill::Above32: x[i] = i == n / 2 ? uint64_t{1} << 32 : rng() % r.q; break;
            case Fill::AllOnes64: x[i] = ~uint64_t{0}; break;
          }
        }
        const uint64_t mask = digitMask(dc.w);
        auto rowsOf = [&](std::vector<std::vector<uint64_t>>& v) { return std::vector<RowOut>(v.begin(), v.end()); };
        auto splitThenTransform = [&] {
          std::vector<std::vector<uint64_t>> d(dc.count, std::vector<uint64_t>(n, 7));
          const std::vector<RowOut> rows = rowsOf(d);
          decomposeRow(x, dc.w, mask, dc.firstDigit, rows);
          for (const RowOut& row : rows) s->NTT(row, row);
          return d;
        };
        auto fused = [&] {
          std::vector<std::vector<uint64_t>> d(dc.count, std::vector<uint64_t>(n, 9));
          decomposeRowNTT(*s, x, dc.w, mask, dc.firstDigit, rowsOf(d));
          return d;
        };
        // Congruent words below 2q.
        auto below2q = [&] {
          std::vector<std::vector<uint64_t>> d(dc.count, std::vector<uint64_t>(n, 9));
          decomposeRowNTTBelow2Q(*s, x, dc.w, mask, dc.firstDigit, rowsOf(d));
          for (auto& row : d) {
            for (uint64_t& v : row) {
              EXPECT_LT(v, 2 * r.q);
              v %= r.q;
            }
          }
          return d;
        };
        std::vector<std::vector<uint64_t>> want;
        scalar([&] { want = splitThenTransform(); });
        for (CPULevel level : {CPULevel::Scalar, CPULevel::AVX2, CPULevel::AVX512, CPULevel::AVX512IFMA}) {
          if (level > DetectedCPULevel()) break;
          ScopedCPULevelCap cap(level);
          for (PathChoice choice : kPathChoices) {
            SCOPED_TRACE(::testing::Message() << CPULevelName(level) << " " << PathChoiceName(choice));
            ScopedPathChoice forced(choice);
            ASSERT_EQ(splitThenTransform(), want);
            ASSERT_EQ(fused(), want);
            ASSERT_EQ(below2q(), want);
          }
        }
      }
    }
  }
}

TEST(DigitKernels, MulSumPairMatchesScalar) {
  struct Case {
    size_t n;
    size_t terms;
    bool start;
    bool imform;
    uint64_t q;
  };
  // Lengths of whole vectors and with tails (below one AVX2 vector for 3), runs of terms
  // past one pass (17), the largest modulus of the vector paths and the smallest beyond.
  const Case cases[] = {
      {1024, 8, false, true, 134215681}, {1024, 8, true, false, 134215681}, {20, 1, true, true, 536856577},
      {24, 17, false, true, 4294967291}, {1024, 0, true, true, 134215681},  {8, 3, false, false, 134215681},
      {13, 5, true, true, 4294967291},   {3, 2, false, true, 134215681},    {16, 4, true, true, 4294967311},
  };
  std::mt19937_64 rng(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " terms " << c.terms << " q " << c.q);
    // Full 64-bit words: only the low 32 bits of each operand count, in both paths.
    std::vector<std::vector<uint64_t>> dn, k0, k1;
    for (size_t t = 0; t < c.terms; ++t) {
      dn.push_back(randomRow(c.n, rng));
      k0.push_back(randomRow(c.n, rng));
      k1.push_back(randomRow(c.n, rng));
    }
    const std::vector<RowIn> d(dn.begin(), dn.end()), a(k0.begin(), k0.end()), b(k1.begin(), k1.end());
    const std::vector<uint64_t> s0 = randomRow(c.n, rng), s1 = randomRow(c.n, rng);
    const RowIn start0 = c.start ? RowIn(s0) : RowIn(), start1 = c.start ? RowIn(s1) : RowIn();
    const uint64_t mred = GenMRedConstant(c.q);
    std::vector<uint64_t> want0(c.n), want1(c.n);
    scalar([&] { mulSumPair32(d, a, b, start0, start1, want0, want1, c.imform, c.q, mred); });
    for (CPULevel level : vectorLevels()) {
      ScopedCPULevelCap cap(level);
      std::vector<uint64_t> got0(c.n), got1(c.n);
      mulSumPair32(d, a, b, start0, start1, got0, got1, c.imform, c.q, mred);
      EXPECT_EQ(got0, want0) << CPULevelName(level);
      EXPECT_EQ(got1, want1) << CPULevelName(level);
      // In place on the start rows.
      if (c.start) {
        std::vector<uint64_t> io0 = s0, io1 = s1;
        mulSumPair32(d, a, b, io0, io1, io0, io1, c.imform, c.q, mred);
        EXPECT_EQ(io0, want0) << CPULevelName(level) << " in place";
        EXPECT_EQ(io1, want1) << CPULevelName(level) << " in place";
      }
    }
    // The scalar sum, by its definition.
    for (size_t i = 0; i < c.n; ++i) {
      uint64_t x = c.start ? s0[i] : 0;
      for (size_t t = 0; t < c.terms; ++t) x += (dn[t][i] & 0xffffffffu) * (k0[t][i] & 0xffffffffu);
      ASSERT_EQ(want0[i], c.imform ? IMForm(x, c.q, mred) : x);
      // IMForm is x·2^-64 mod q: multiplied back with 128-bit arithmetic it gives x mod q.
      if (c.imform) {
        ASSERT_LT(want0[i], c.q);
        ASSERT_EQ(static_cast<uint64_t>((static_cast<unsigned __int128>(want0[i]) << 64) % c.q), x % c.q);
      }
    }
  }
}

// The packed block holds the low halves of key0 and key1 of term t, coefficient i, at word
// (i / 8)·8T + 8t + i % 8, zeros in the lanes past n, on the vector path and the scalar.
TEST(DigitKernels, PackedKeyLayout) {
  std::mt19937_64 rng(3);
  for (const auto& [level, n] : {std::pair{CPULevel::AVX512, size_t{1024}}, std::pair{CPULevel::AVX512, size_t{20}},
                                 std::pair{CPULevel::Scalar, size_t{1024}}, std::pair{CPULevel::Scalar, size_t{20}}}) {
    SCOPED_TRACE(testing::Message() << "n " << n << (level == CPULevel::Scalar ? " scalar" : ""));
    ScopedCPULevelCap cap(level);
    const size_t terms = 3;
    std::vector<std::vector<uint64_t>> k0, k1;
    for (size_t t = 0; t < terms; ++t) {
      k0.push_back(randomRow(n, rng));
      k1.push_back(randomRow(n, rng));
    }
    const std::vector<RowIn> a(k0.begin(), k0.end()), b(k1.begin(), k1.end());
    ASSERT_EQ(packedKeyWords32(n, terms), (n + 7) / 8 * 8 * terms);
    std::vector<uint64_t> words(packedKeyWords32(n, terms), 1);
    packKeyPairs32(a, b, n, words);
    for (size_t i = 0; i < (n + 7) / 8 * 8; ++i) {
      for (size_t t = 0; t < terms; ++t) {
        const uint64_t want = i < n ? (k0[t][i] & 0xffffffffu) | k1[t][i] << 32 : 0;
        ASSERT_EQ(words[i / 8 * 8 * terms + 8 * t + i % 8], want) << "i " << i << " t " << t;
      }
    }
  }
}

// The sums over a packed block give the words of the scalar sums over the rows it was
// packed from, in both paths, for any run of its terms (including the reduction of a
// run over past 16 terms), with words that run on past the block.
TEST(DigitKernels, MulSumPairPackedMatchesRows) {
  struct Case {
    size_t n;
    size_t terms;
    size_t first;
    size_t count;
    bool start;
    bool imform;
    uint64_t q;
  };
  const Case cases[] = {
      {1024, 4, 0, 4, false, false, 134215681}, {1024, 4, 0, 4, true, true, 134215681},
      {1024, 8, 3, 2, true, false, 134215681},  {20, 5, 1, 4, false, true, 536856577},
      {24, 20, 0, 20, true, true, 536856577},   {1024, 4, 0, 0, true, true, 134215681},
      {16, 1, 0, 1, false, true, 4294967291},   {13, 3, 1, 2, true, true, 4294967291},
      {5, 2, 0, 2, true, true, 134215681},
  };
  std::mt19937_64 rng(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " terms " << c.terms << " first " << c.first << " count "
                                      << c.count << " q " << c.q);
    std::vector<std::vector<uint64_t>> dn, k0, k1;
    for (size_t t = 0; t < c.terms; ++t) {
      dn.push_back(randomRow(c.n, rng));
      k0.push_back(randomRow(c.n, rng));
      k1.push_back(randomRow(c.n, rng));
    }
    const std::vector<RowIn> a(k0.begin(), k0.end()), b(k1.begin(), k1.end());
    // A block followed by another, as the blocks of one ciphertext lie.
    std::vector<uint64_t> words(2 * packedKeyWords32(c.n, c.terms));
    packKeyPairs32(a, b, c.n, std::span<uint64_t>(words).first(packedKeyWords32(c.n, c.terms)));
    packKeyPairs32(b, a, c.n, std::span<uint64_t>(words).subspan(packedKeyWords32(c.n, c.terms)));

    const std::vector<RowIn> d(dn.begin() + c.first, dn.begin() + c.first + c.count);
    const std::span<const RowIn> ka = std::span<const RowIn>(a).subspan(c.first, c.count);
    const std::span<const RowIn> kb = std::span<const RowIn>(b).subspan(c.first, c.count);
    const std::vector<uint64_t> s0 = randomRow(c.n, rng), s1 = randomRow(c.n, rng);
    const RowIn start0 = c.start ? RowIn(s0) : RowIn(), start1 = c.start ? RowIn(s1) : RowIn();
    const uint64_t mred = GenMRedConstant(c.q);
    std::vector<uint64_t> want0(c.n), want1(c.n), scalar0(c.n), scalar1(c.n);
    scalar([&] {
      mulSumPair32(d, ka, kb, start0, start1, want0, want1, c.imform, c.q, mred);
      mulSumPair32Packed(d, words, c.terms, c.first, start0, start1, scalar0, scalar1, c.imform, c.q, mred);
    });
    EXPECT_EQ(scalar0, want0);
    EXPECT_EQ(scalar1, want1);
    for (CPULevel level : vectorLevels()) {
      ScopedCPULevelCap cap(level);
      std::vector<uint64_t> got0(c.n), got1(c.n);
      mulSumPair32Packed(d, words, c.terms, c.first, start0, start1, got0, got1, c.imform, c.q, mred);
      EXPECT_EQ(got0, want0) << CPULevelName(level);
      EXPECT_EQ(got1, want1) << CPULevelName(level);
      if (c.start) {
        std::vector<uint64_t> io0 = s0, io1 = s1;
        mulSumPair32Packed(d, words, c.terms, c.first, io0, io1, io0, io1, c.imform, c.q, mred);
        EXPECT_EQ(io0, want0) << CPULevelName(level) << " in place";
        EXPECT_EQ(io1, want1) << CPULevelName(level) << " in place";
      }
    }
  }
}

// A block too short for the output rows, or a run past its terms, stops the program.
TEST(DigitKernels, MulSumPairPackedChecksTheBlock) {
  std::vector<uint64_t> row(16), words(packedKeyWords32(16, 2)), out0(16), out1(16);
  const std::vector<RowIn> d = {row, row};
  EXPECT_THROW(mulSumPair32Packed(d, words, 2, 1, {}, {}, out0, out1, false, 134215681, 1), Panic);
  EXPECT_THROW(mulSumPair32Packed(d, std::span<const uint64_t>(words).first(16), 2, 0, {}, {}, out0, out1, false,
                                  134215681, 1),
               Panic);
  EXPECT_NO_THROW(mulSumPair32Packed(d, words, 2, 0, {}, {}, out0, out1, false, 134215681, 1));
}

TEST(DigitKernels, SumTermsMargin) {
  for (uint64_t q : {uint64_t{134215681}, uint64_t{536856577}, uint64_t{12289}}) {
    SCOPED_TRACE(q);
    const unsigned __int128 term = static_cast<unsigned __int128>(6 * q - 1) * q;
    const uint64_t m = sumTermsMargin32(q);
    EXPECT_LE(q + m * term, static_cast<unsigned __int128>(~uint64_t{0}));
    EXPECT_GT(q + (m + 1) * term, static_cast<unsigned __int128>(~uint64_t{0}));
  }
  EXPECT_EQ(sumTermsMargin32(134215681), 170u);
  EXPECT_EQ(sumTermsMargin32(134215681, 8), 128u);
  EXPECT_GE(sumTermsMargin32(536856577), 10u);
}

}  // namespace
}  // namespace lattice::ring
