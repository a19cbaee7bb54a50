/*
 * Tests the ternary sampler only through its public interface: construction errors, the bit layout
 * of the P = 1/2 path, the probability table, the Knuth-Yao walk checked against a bit-by-bit
 * reference, densities, the exact-weight path, Montgomery output and level views. Scripted PRNGs
 * feed chosen bytes and record the size of each read, so several tests also fix the byte order a
 * stored seed depends on. ternaryValue maps every residue back to -1, 0 or +1 and checks that all
 * rows agree.
 */
#include "lattice/ring/ternary_sampler.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lattice/ring/sampler_test.h"

namespace lattice::ring {
namespace {

using namespace testing;

// Turns a construction error into an exception carrying the library's message, so a bad parameter
// fails the calling test at once.
TernarySampler mustTernary(std::shared_ptr<sampling::PRNG> prng, const Ring& r, Ternary X, bool mont = false) {
  auto s = NewTernarySampler(std::move(prng), r, X, mont);
  if (!s) throw std::runtime_error(s.error().Message());
  return std::move(*s);
}

// The integer of coefficient k, checked to be ternary and the same in every row.
int ternaryValue(const Poly& p, const std::vector<uint64_t>& moduli, int k) {
  // Returned unchanged only when moduli is empty; otherwise row 0 replaces it and is the reference
  // for the later rows.
  int v = 2;
  for (size_t j = 0; j < moduli.size(); ++j) {
    const uint64_t x = p.Coeffs[j][k];
    const uint64_t q = moduli[j];
    // Residues 0, 1 and q-1 map to 0, +1 and -1; any other residue becomes 9, which the next
    // expectation reports.
    const int vj = x == 0 ? 0 : x == 1 ? 1 : x == q - 1 ? -1 : 9;
    EXPECT_NE(vj, 9) << "coefficient " << k << " row " << j << " holds " << x;
    if (j == 0) v = vj;
    EXPECT_EQ(vj, v) << "coefficient " << k << " differs between rows 0 and " << j;
  }
  return v;
}

TEST(TernarySampler, ConstructionRefusesAmbiguousOrUnusableParameters) {
  Ring r = testRing(16, {kQ27});
  struct Case {
    Ternary X;
    const char* error;
  };
  // The cases cover both fields zero, both non-zero, P above 1, P negative, P too small to sample,
  // and negative H.
  const Case cases[] = {
      {{0, 0}, "invalid TernaryDistribution: at exactly one of (H, P) should be > 0"},
      {{0.5, 10}, "invalid TernaryDistribution: at exactly one of (H, P) should be > 0"},
      {{1.5, 0}, "invalid TernaryDistribution: P must be in (0, 1] but is 1.5"},
      {{-0.25, 0}, "invalid TernaryDistribution: P must be in (0, 1] but is -0.25"},
      {{1e-20, 0}, "invalid TernaryDistribution: P = 1e-20 is too small to sample"},
      {{0, -4}, "invalid TernaryDistribution: H must be positive but is -4"},
  };
  for (const auto& c : cases) {
    auto s = NewTernarySampler(seededPRNG(1), r, c.X, false);
    ASSERT_FALSE(s.has_value()) << c.error;
    EXPECT_EQ(s.error().Message(), c.error);
  }
}

// P = 1 passes construction, but the first draw must panic with the message below.
TEST(TernarySampler, ProbabilityOneStopsAtTheFirstDraw) {
  Ring r = testRing(16, {kQ27});
  TernarySampler s = mustTernary(seededPRNG(1), r, {1, 0});
  try {
    s.ReadNew();
    FAIL() << "no stop";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "cannot sample -> p = 0");
  }
}

// P = 1/2: N/8 coefficient bytes then N/8 sign bytes, bit i mod 8 of byte i / 8.
TEST(TernarySampler, HalfProbabilityReadsCoefficientThenSignBits) {
  const int N = 32;
  Ring r = testRing(N, {kQ27, kQ30});
  // Coefficient bytes 0xF0 (bits 4-7 set), sign bytes 0xAA (bits 1, 3, 5, 7 set).
  auto prng = std::make_shared<scriptedPRNG>([](uint64_t pos) -> uint8_t { return pos < N / 8 ? 0xF0 : 0xAA; });
  TernarySampler s = mustTernary(prng, r, {0.5, 0});
  // P = 1/2 takes plain bits, so the walk table stays all zero.
  for (const auto& row : s.matrixProba())
    for (uint8_t bit : row) ASSERT_EQ(bit, 0);
  Poly p = s.ReadNew();
  // Coefficient byte 0xF0 leaves coefficients 0-3 at zero and sets 4-7; sign byte 0xAA has bits 5
  // and 7 set, so 5 and 7 are -1 and 4 and 6 are +1.
  const int expected[8] = {0, 0, 0, 0, 1, -1, 1, -1};
  for (int k = 0; k < N; ++k) EXPECT_EQ(ternaryValue(p, {kQ27, kQ30}, k), expected[k % 8]) << k;
  // Two separate reads of N/8 = 4 bytes each: coefficient bits first, then sign bits.
  EXPECT_EQ(prng->reads, (std::vector<size_t>{N / 8, N / 8}));
}

TEST(TernarySampler, KnuthYaoTableHoldsTheBinaryDigitsOfBothProbabilities) {
  Ring r = testRing(16, {kQ27});
  TernarySampler s = mustTernary(seededPRNG(1), r, {0.75, 0});
  // 0.25 = 0.01b, 0.75 = 0.11b
  EXPECT_EQ(s.matrixProba()[0][0], 0);
  EXPECT_EQ(s.matrixProba()[0][1], 1);
  EXPECT_EQ(s.matrixProba()[1][0], 1);
  EXPECT_EQ(s.matrixProba()[1][1], 1);
  for (int c = 2; c < 55; ++c) {
    EXPECT_EQ(s.matrixProba()[0][c], 0);
    EXPECT_EQ(s.matrixProba()[1][c], 0);
  }
  TernarySampler third = mustTernary(seededPRNG(1), r, {1.0 / 3, 0});
  // 2/3 = 0.101010...b, 1/3 = 0.010101...b, up to the last bits the doubles carry
  for (int c = 0; c < 50; ++c) {
    EXPECT_EQ(third.matrixProba()[0][c], c % 2 == 0 ? 1 : 0) << c;
    EXPECT_EQ(third.matrixProba()[1][c], c % 2 == 0 ? 0 : 1) << c;
  }
}

// With P = 3/4 a walk starting with bit 1 ends at once on a non-zero value, and the next
// bit is its sign; bits 0, 0 end on zero, then a sign bit is still consumed.
TEST(TernarySampler, KnuthYaoWalkTakesBitsLeastSignificantFirst) {
  const int N = 64;
  const std::vector<uint64_t> moduli = {kQ27, kQ30};
  Ring r = testRing(N, moduli);
  struct Case {
    uint8_t byte;
    int value;
    size_t bitsPerCoefficient;
  };
  // 0xFF gives bits 1, 1: non-zero, sign 1, so -1. 0x55 read from the least significant bit gives
  // 1, 0: non-zero, sign 0, so +1. 0x00 needs 0, 0 to reach zero, plus one sign bit.
  const Case cases[] = {{0xFF, -1, 2}, {0x55, 1, 2}, {0x00, 0, 3}};
  for (const auto& c : cases) {
    auto prng = std::make_shared<scriptedPRNG>([&](uint64_t) { return c.byte; });
    TernarySampler s = mustTernary(prng, r, {0.75, 0});
    Poly p = s.ReadNew();
    for (int k = 0; k < N; ++k) ASSERT_EQ(ternaryValue(p, moduli, k), c.value) << int(c.byte) << " at " << k;
    // One read of N = 64 bytes per draw, although at most 3 * 64 bits = 24 bytes are used.
    EXPECT_EQ(prng->reads, std::vector<size_t>{N});
  }
  // Mixed stream: 1 1 | 0 0 0 | 1 0 | ... = -1, 0, +1 repeating over 7 bits.
  const std::vector<int> pattern = {1, 1, 0, 0, 0, 1, 0};
  auto prng = std::make_shared<scriptedPRNG>([&](uint64_t pos) {
    uint8_t b = 0;
    // Bit b of byte pos is pattern[(8 * pos + b) mod 7], so the stream repeats every 7 bits across
    // byte boundaries.
    for (int bit = 0; bit < 8; ++bit) b |= static_cast<uint8_t>(pattern[(pos * 8 + bit) % 7] << bit);
    return b;
  });
  TernarySampler s = mustTernary(prng, r, {0.75, 0});
  Poly p = s.ReadNew();
  // Each 7-bit period yields -1 (1, 1), 0 (0, 0, 0) and +1 (1, 0), so coefficient k follows k mod
  // 3.
  for (int k = 0; k < N; ++k) EXPECT_EQ(ternaryValue(p, moduli, k), (k % 3 == 0) ? -1 : (k % 3 == 1 ? 0 : 1)) << k;
}

// The walk bit by bit from the definition over the same byte stream (bits least
// significant first): the sampler's shortcuts must give the same values.
TEST(TernarySampler, KnuthYaoMatchesTheWalkBitByBit) {
  const int N = 1024;
  const std::vector<uint64_t> moduli = {kQ27};
  Ring r = testRing(N, moduli);
  for (double P : {1.0 / 3, 2.0 / 3, 0.75, 0.1, 0.9, 0.01}) {
    // One seed per P, for example 333 for P = 1/3 and 10 for P = 0.01.
    const uint64_t seed = static_cast<uint64_t>(P * 1000);
    TernarySampler s = mustTernary(seededPRNG(seed), r, {P, 0});
    const auto& M = s.matrixProba();
    uint64_t bit = 0;
    // Replays the bytes seededPRNG gives for this seed, taking bits least significant first like
    // the sampler.
    auto next = [&] {
      const uint64_t b = (seededByte(seed, bit / 8) >> (bit % 8)) & 1;
      ++bit;
      return static_cast<int64_t>(b);
    };
    for (int draw = 0; draw < 3; ++draw) {
      Poly p = s.ReadNew();
      for (int k = 0; k < N; ++k) {
        int outcome = -1;
        while (outcome < 0) {
          int64_t d = 0;
          for (int c = 0; c < 55 && outcome < 0; ++c) {
            // Reference walk: d doubles and takes in the complemented bit, then loses row 1's
            // digit and then row 0's digit of column c. The first row that brings d to -1 is the
            // outcome; a walk that passes all 55 columns starts again.
            d = 2 * d + 1 - next();
            for (int row = 1; row >= 0 && outcome < 0; --row) {
              d -= M[row][c];
              if (d == -1) outcome = row;
            }
          }
        }
        // A sign bit is consumed after every outcome, including zero.
        const int sign = static_cast<int>(next());
        const int want = outcome == 0 ? 0 : (sign ? -1 : 1);
        ASSERT_EQ(ternaryValue(p, moduli, k), want) << "P=" << P << " draw " << draw << " at " << k;
      }
      // Each draw reads whole buffers of N bytes.
      bit = (bit + 8 * N - 1) / (8 * N) * (8 * N);
    }
  }
}

TEST(TernarySampler, ProbabilityPathHitsTheRequestedDensity) {
  const int N = 4096;
  const std::vector<uint64_t> moduli = {kQ30, kQ60a};
  Ring r = testRing(N, moduli);
  for (double P : {0.5, 2.0 / 3, 0.1, 0.9}) {
    TernarySampler s = mustTernary(seededPRNG(7), r, {P, 0});
    int nonZero = 0, plus = 0;
    const int draws = 4;
    for (int d = 0; d < draws; ++d) {
      Poly p = s.ReadNew();
      for (int k = 0; k < N; ++k) {
        const int v = ternaryValue(p, moduli, k);
        nonZero += v != 0;
        plus += v == 1;
      }
    }
    const double total = static_cast<double>(draws) * N;
    // Over 4 * 4096 = 16384 coefficients the non-zero share must lie within 0.02 of P, and +1 must
    // make up about half of the non-zero values.
    EXPECT_NEAR(nonZero / total, P, 0.02) << "P " << P;
    EXPECT_NEAR(static_cast<double>(plus) / nonZero, 0.5, 0.03) << "P " << P;
  }
}

TEST(TernarySampler, WeightPathSetsExactlyHCoefficients) {
  const int N = 1024;
  const std::vector<uint64_t> moduli = {kQ27, kQ30, kQ60a};
  Ring r = testRing(N, moduli);
  for (int64_t H : {1, 64, 1000, 1024}) {
    auto prng = seededPRNG(static_cast<uint64_t>(H));
    TernarySampler s = mustTernary(prng, r, {0, H});
    std::vector<int> hits(N, 0);
    int plus = 0;
    for (int d = 0; d < 8; ++d) {
      Poly p = s.ReadNew();
      int nonZero = 0;
      for (int k = 0; k < N; ++k) {
        const int v = ternaryValue(p, moduli, k);
        nonZero += v != 0;
        plus += v == 1;
        hits[k] += v != 0;
      }
      // The weight path fixes the count exactly in every draw, not only on average.
      ASSERT_EQ(nonZero, H);
    }
    // With H = 1 only 8 non-zero values are drawn, so the 0.5 tolerance accepts any balance.
    EXPECT_NEAR(static_cast<double>(plus) / (8.0 * H), 0.5, H == 1 ? 0.5 : 0.1) << H;
    if (H >= 1000) {
      // With H >= 1000 out of 1024, eight draws should leave no position unused.
      for (int k = 0; k < N; ++k) EXPECT_GT(hits[k], 0) << k;
    }
  }
}

TEST(TernarySampler, WeightAboveNIsLoweredToN) {
  const int N = 16;
  Ring r = testRing(N, {kQ27});
  TernarySampler s = mustTernary(seededPRNG(3), r, {0, 40});
  Poly p = s.ReadNew();
  for (int k = 0; k < N; ++k) EXPECT_NE(ternaryValue(p, {kQ27}, k), 0);
  // H = 40 exceeds N = 16, so after the draw every coefficient is non-zero and the sampler reports
  // weight 16.
  EXPECT_EQ(s.HammingWeight(), N);
}

// ceil(H/8) sign bytes in one read, then 4-byte position candidates.
TEST(TernarySampler, WeightPathReadsSignBytesThenFourBytePositions) {
  const int N = 64;
  Ring r = testRing(N, {kQ27});
  auto prng = seededPRNG(5);
  TernarySampler s = mustTernary(prng, r, {0, 9});
  s.ReadNew();
  ASSERT_GE(prng->reads.size(), 10u);
  // ceil(9 / 8) = 2 sign bytes in the first read; then at least one 4-byte candidate read for each
  // of the 9 positions, more when a position repeats.
  EXPECT_EQ(prng->reads[0], 2u);
  for (size_t i = 1; i < prng->reads.size(); ++i) EXPECT_EQ(prng->reads[i], 4u);
}

TEST(TernarySampler, WeightReadAndAddChangesExactlyHCoefficients) {
  const int N = 16;
  const std::vector<uint64_t> moduli = {kQ27, kQ30};
  Ring r = testRing(N, moduli);
  TernarySampler s = mustTernary(seededPRNG(11), r, {0, 3});
  Poly p = NewPoly(N, 1);
  for (auto& row : p.Coeffs) std::fill(row.begin(), row.end(), 1);
  s.ReadAndAdd(p);
  int changed = 0;
  for (int k = 0; k < N; ++k) {
    const uint64_t v = p.Coeffs[0][k];
    // Adding 0, +1 or -1 to 1 gives 1, 2 or 0, and row 1 must agree with row 0.
    EXPECT_TRUE(v == 0 || v == 1 || v == 2) << v;
    EXPECT_EQ(p.Coeffs[1][k], v) << k;
    changed += v != 1;
  }
  EXPECT_EQ(changed, 3);
}

TEST(TernarySampler, MontgomeryValuesConvertBackToTernary) {
  const int N = 256;
  const std::vector<uint64_t> moduli = {kQ30, kQ60a};
  Ring r = testRing(N, moduli);
  for (Ternary X : {Ternary(0.5, 0), Ternary(0.3, 0), Ternary(0, 100)}) {
    TernarySampler plain = mustTernary(seededPRNG(2), r, X, false);
    TernarySampler mont = mustTernary(seededPRNG(2), r, X, true);
    Poly a = plain.ReadNew();
    Poly b = mont.ReadNew();
    // The same seed gives the same draw, so the two outputs differ only by Montgomery form, and
    // IMForm must turn b back into a.
    EXPECT_FALSE(a.Equal(b));
    r.IMForm(b, b);
    EXPECT_TRUE(a.Equal(b)) << "P " << X.P << " H " << X.H;
  }
}

TEST(TernarySampler, LevelViewWritesOnlyItsRows) {
  const int N = 64;
  const std::vector<uint64_t> moduli = {kQ27, kQ30, kQ60a};
  Ring r = testRing(N, moduli);
  for (Ternary X : {Ternary(0.5, 0), Ternary(0.2, 0), Ternary(0, 20)}) {
    TernarySampler s = mustTernary(seededPRNG(4), r, X);
    TernarySampler view = s.AtLevel(0);
    Poly one = NewPoly(N, 0);
    view.Read(one);
    Poly full = mustTernary(seededPRNG(4), r, X).ReadNew();
    // The level-0 view consumes the stream exactly as row 0 of a full draw does.
    EXPECT_EQ(one.Coeffs[0], full.Coeffs[0]);
    // The full-level sampler panics when given the level-0 polynomial.
    EXPECT_THROW(s.Read(one), Panic);
  }
}

}  // namespace
}  // namespace lattice::ring
