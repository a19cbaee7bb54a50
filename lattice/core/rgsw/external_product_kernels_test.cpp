/*
 * Checks that the dispatched kernels give the words of the detail scalar loops on random full
 * 64-bit rows, and that the scalar results match direct definitions. The decomposition cases cover
 * lengths that are and are not multiples of eight, w = 0, w = 63, and digit shifts that reach past
 * 64. The sum cases cover start rows present or empty, imform on or off, zero terms, and updating
 * in place. The margin test checks that sumTermsMargin32 gives the largest count that still fits.
 */
#include "lattice/core/rgsw/external_product_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "lattice/ring/modular_reduction.h"

namespace lattice::rgsw {
namespace {

// Every word is a full 64 bits, so any high bits a kernel failed to ignore would show up.
std::vector<uint64_t> randomRow(size_t n, std::mt19937_64& rng) {
  std::vector<uint64_t> r(n);
  for (auto& x : r) x = rng();
  return r;
}

// The dispatched loops give the words of the scalar ones, on lengths that are and are
// not multiples of eight, for every shift up to past 64.
TEST(ExternalProductKernels, DecomposeRowMatchesScalar) {
  struct Case {
    size_t n;
    int w;
    size_t firstDigit;
    size_t count;
  };
  // {64, 1, 60, 8} shifts through 60..67, so the last four digits must come out zero. {8, 40, 1,
  // 2} shifts to 40 and then 80.
  const Case cases[] = {{1024, 7, 0, 4}, {1024, 0, 0, 1}, {20, 7, 2, 11}, {64, 1, 60, 8}, {16, 63, 0, 3}, {8, 40, 1, 2}};
  std::mt19937_64 rng(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " w " << c.w << " first " << c.firstDigit);
    const std::vector<uint64_t> x = randomRow(c.n, rng);
    // The mask is w low bits, for example 127 for w = 7. For w = 0 or w ≥ 64 it is all ones, which
    // keeps away from a shift by 64.
    const uint64_t mask = (c.w > 0 && c.w < 64) ? (uint64_t{1} << c.w) - 1 : ~uint64_t{0};
    // got and want start out different (1 and 2), so a word that either path leaves unwritten
    // makes them differ.
    std::vector<std::vector<uint64_t>> got(c.count, std::vector<uint64_t>(c.n, 1));
    std::vector<std::vector<uint64_t>> want(c.count, std::vector<uint64_t>(c.n, 2));
    const std::vector<RowOut> g(got.begin(), got.end()), wv(want.begin(), want.end());
    decomposeRow(x, c.w, mask, c.firstDigit, g);
    detail::decomposeRowScalar(x, c.w, mask, c.firstDigit, wv);
    EXPECT_EQ(got, want);
    // The digits recompose the low bits they cover.
    for (size_t i = 0; i < c.n; ++i) {
      const uint64_t shift = static_cast<uint64_t>(c.w) * c.firstDigit;
      // Skipped when nothing can be put back together: w = 0, or a first shift already at 64 or
      // beyond.
      if (c.w == 0 || shift >= 64) continue;
      uint64_t back = 0;
      // Stops at the first digit whose shift reaches 64. With {16, 63, 0, 3} it uses shifts 0 and
      // 63 and drops 126.
      for (size_t j = 0; j < c.count && shift + c.w * j < 64; ++j) back |= want[j][i] << (c.w * j);
      // For {1024, 7, 0, 4} the digits cover 28 bits, so the mask is 2^28 − 1. Once w·count +
      // shift reaches 64, every bit from shift upward counts.
      const uint64_t covered = c.w * c.count + shift >= 64 ? ~uint64_t{0} >> shift : (uint64_t{1} << (c.w * c.count)) - 1;
      ASSERT_EQ(back, (x[i] >> shift) & covered);
    }
  }
}

TEST(ExternalProductKernels, MulSumPairMatchesScalar) {
  struct Case {
    size_t n;
    size_t terms;
    bool start;
    bool imform;
    uint64_t q;
  };
  const Case cases[] = {
      {1024, 8, false, true, 134215681},  {1024, 8, true, false, 134215681}, {20, 1, true, true, 536856577},
      {24, 17, false, true, 4294967291},  {1024, 0, true, true, 134215681},  {8, 3, false, false, 134215681},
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
    // An empty span stands for a start of zero.
    const RowIn start0 = c.start ? RowIn(s0) : RowIn(), start1 = c.start ? RowIn(s1) : RowIn();
    const uint64_t mred = ring::GenMRedConstant(c.q);
    std::vector<uint64_t> got0(c.n), got1(c.n), want0(c.n), want1(c.n);
    mulSumPair32(d, a, b, start0, start1, got0, got1, c.imform, c.q, mred);
    detail::mulSumPair32Scalar(d, a, b, start0, start1, want0, want1, c.imform, c.q, mred);
    EXPECT_EQ(got0, want0);
    EXPECT_EQ(got1, want1);
    // The scalar sum, by its definition.
    for (size_t i = 0; i < c.n; ++i) {
      uint64_t x = c.start ? s0[i] : 0;
      // Sums wrap modulo 2^64, just as in the kernels. With zero terms, x stays the start value.
      for (size_t t = 0; t < c.terms; ++t) x += (dn[t][i] & 0xffffffffu) * (k0[t][i] & 0xffffffffu);
      ASSERT_EQ(want0[i], c.imform ? ring::IMForm(x, c.q, mred) : x);
    }
    // In place on the start rows.
    if (c.start) {
      std::vector<uint64_t> io0 = s0, io1 = s1;
      // The start rows are also the output rows, which checks that each output word is read before
      // it is written.
      mulSumPair32(d, a, b, io0, io1, io0, io1, c.imform, c.q, mred);
      EXPECT_EQ(io0, want0);
      EXPECT_EQ(io1, want1);
    }
  }
}

TEST(ExternalProductKernels, SumTermsMargin) {
  for (uint64_t q : {uint64_t{134215681}, uint64_t{536856577}, uint64_t{12289}}) {
    SCOPED_TRACE(q);
    // The largest single term, (6q − 1)·q, is computed in 128 bits so that m·term cannot overflow.
    const unsigned __int128 term = static_cast<unsigned __int128>(6 * q - 1) * q;
    const uint64_t m = sumTermsMargin32(q);
    EXPECT_LE(q + m * term, static_cast<unsigned __int128>(~uint64_t{0}));
    // m terms on top of q fit in 64 bits but m + 1 do not, so the margin is the exact maximum.
    EXPECT_GT(q + (m + 1) * term, static_cast<unsigned __int128>(~uint64_t{0}));
  }
  EXPECT_EQ(sumTermsMargin32(134215681), 170u);
  EXPECT_GE(sumTermsMargin32(536856577), 10u);
}

}  // namespace
}  // namespace lattice::rgsw
