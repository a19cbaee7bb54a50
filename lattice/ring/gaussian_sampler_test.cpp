#include "lattice/ring/gaussian_sampler.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "lattice/ring/cpu_features.h"
#include "lattice/ring/sampler_test.h"

namespace lattice::ring {
namespace {

using namespace testing;

TEST(GaussianSampler, ZigguratTablesMatchTheirKnownValues) {
  const zigguratTables& z = gaussianZiggurat();
  EXPECT_EQ(z.kn[0], 1991057938u);
  EXPECT_EQ(z.kn[1], 0u);
  EXPECT_EQ(z.kn[2], 1611602771u);
  EXPECT_EQ(z.kn[3], 1826899878u);
  EXPECT_NEAR(z.wn[0], 1.7290405e-09, 1e-16);
  EXPECT_NEAR(z.fn[1], 0.9635997, 1e-7);
  EXPECT_EQ(z.fn[0], 1.0f);
  EXPECT_FLOAT_EQ(z.wn[127], static_cast<float>(3.442619855899 / 2147483648.0));
}

// Sigma 3.2, Bound 19.2: every value in [-19, 19], the same integer in every row, and the
// spread of the requested standard deviation.
TEST(GaussianSampler, StaysWithinBoundWithTheRequestedDeviation) {
  const int N = 4096;
  const std::vector<uint64_t> moduli = {kQ30, kQ40, kQ60a};
  Ring r = testRing(N, moduli);
  struct Case {
    double sigma, bound;
    int64_t maxAbs;
  };
  for (const Case& c : {Case{3.2, 19.2, 19}, Case{10, 60, 60}, Case{3.2, 2.4, 2}}) {
    GaussianSampler s = NewGaussianSampler(seededPRNG(9), r, DiscreteGaussian(c.sigma, c.bound), false);
    double sum = 0, sumSq = 0;
    int64_t maxSeen = 0;
    const int draws = 4;
    for (int d = 0; d < draws; ++d) {
      Poly p = s.ReadNew();
      for (int k = 0; k < N; ++k) {
        const int64_t v = centered(p.Coeffs[0][k], moduli[0]);
        for (size_t j = 1; j < moduli.size(); ++j) ASSERT_EQ(centered(p.Coeffs[j][k], moduli[j]), v);
        ASSERT_LE(std::abs(v), c.maxAbs) << "sigma " << c.sigma;
        maxSeen = std::max(maxSeen, std::abs(v));
        sum += static_cast<double>(v);
        sumSq += static_cast<double>(v) * static_cast<double>(v);
      }
    }
    const double n = static_cast<double>(draws) * N;
    const double mean = sum / n;
    const double sd = std::sqrt(sumSq / n - mean * mean);
    EXPECT_NEAR(mean, 0, 0.15 * c.sigma / 3.2) << c.sigma;
    if (c.bound > 5 * c.sigma) {
      EXPECT_NEAR(sd, c.sigma, 0.05 * c.sigma) << c.sigma;
    }
    EXPECT_GE(maxSeen, std::min<int64_t>(c.maxAbs, static_cast<int64_t>(3 * c.sigma)));
  }
}

// A layer word whose low 31 bits m are below kn[i] gives the magnitude wn[i] * m; bit 31
// is the sign, bytes 4 to 7 of the word are not used, and each such draw takes 8 bytes.
TEST(GaussianSampler, OrdinaryDrawsTakeOneLittleEndianWordEach) {
  const int N = 256;
  const std::vector<uint64_t> moduli = {kQ30, kQ40};
  Ring r = testRing(N, moduli);
  const zigguratTables& z = gaussianZiggurat();
  const double sigma = 3.2;
  // Layer 127, the one of largest magnitude below r: m picks magnitudes 0.1 to 2.6.
  auto layerWord = [&](uint64_t k) -> uint32_t {
    const double target = 0.1 + 0.01 * static_cast<double>(k % 250);
    uint32_t m = static_cast<uint32_t>(target / z.wn[127]);
    m = (m & ~uint32_t{127}) | 127;
    const uint32_t sign = (k % 2) ? 0x80000000u : 0;
    return m | sign;
  };
  auto prng = std::make_shared<scriptedPRNG>([&](uint64_t pos) -> uint8_t {
    if (pos % 8 >= 4) return 0xEE;
    return static_cast<uint8_t>(layerWord(pos / 8) >> (8 * (pos % 8)));
  });
  GaussianSampler s = NewGaussianSampler(prng, r, DiscreteGaussian(sigma, 19.2), false);
  Poly p = s.ReadNew();
  for (int k = 0; k < N; ++k) {
    const uint32_t w = layerWord(k);
    ASSERT_LT(w & 0x7FFFFFFF, z.kn[127]);
    const double x = static_cast<double>(z.wn[127]) * static_cast<double>(w & 0x7FFFFFFF);
    const int64_t c = static_cast<int64_t>(std::fma(sigma, x, 0.5));
    const int64_t expected = (w >> 31) ? c : -c;
    for (size_t j = 0; j < moduli.size(); ++j) EXPECT_EQ(centered(p.Coeffs[j][k], moduli[j]), expected) << k;
  }
  EXPECT_EQ(prng->reads, (std::vector<size_t>{1024, 1024}));
}

// The eight-lane path (taken under AVX-512) gives the scalar steps' words for the same
// stream: bounds that reject often and seldom, a deviation whose values pass 2^32, the
// add form, and a degree that leaves a partial block.
TEST(GaussianSampler, VectorPathMatchesScalarSteps) {
  struct Case {
    double sigma, bound;
    int N;
  };
  const Case cases[] = {{3.2, 19.2, 1024}, {3.2, 3.0, 1024}, {1.0, 0.4, 256}, {1e12, 6e12, 1024}, {3.2, 19.2, 16}};
  const std::vector<uint64_t> moduli = {kQ30, kQ40};
  for (const Case& c : cases) {
    Ring r = testRing(c.N, moduli);
    for (bool add : {false, true}) {
      Poly want = r.NewPoly(), got = r.NewPoly();
      for (int k = 0; k < c.N; ++k) want.Coeffs[0][k] = got.Coeffs[0][k] = static_cast<uint64_t>(k);
      auto draw = [&](Poly& p, CPULevel level) {
        ScopedCPULevelCap cap(level);
        GaussianSampler s = NewGaussianSampler(seededPRNG(7), r, DiscreteGaussian(c.sigma, c.bound), false);
        for (int i = 0; i < 3; ++i) add ? s.ReadAndAdd(p) : s.Read(p);
      };
      draw(want, CPULevel::Scalar);
      draw(got, CPULevel::AVX512IFMA);
      ASSERT_EQ(got, want) << "sigma " << c.sigma << " bound " << c.bound << " N " << c.N << " add " << add;
    }
  }
}

// A draw rounding to 0 is written as 0 with sign bit 1 and as q with sign bit 0; adding
// either leaves the coefficient unchanged.
TEST(GaussianSampler, ZeroKeepsTheSignOfItsDraw) {
  const int N = 16;
  const std::vector<uint64_t> moduli = {kQ30, kQ40};
  Ring r = testRing(N, moduli);
  // Layer 5, m = 5: magnitude about 1e-8.
  auto bytes = [](uint64_t pos) -> uint8_t {
    const uint32_t w = 5u | ((pos / 8) % 2 ? 0x80000000u : 0);
    return pos % 8 < 4 ? static_cast<uint8_t>(w >> (8 * (pos % 8))) : 0;
  };
  GaussianSampler s = NewGaussianSampler(std::make_shared<scriptedPRNG>(bytes), r, DiscreteGaussian(3.2, 19.2), false);
  Poly p = s.ReadNew();
  for (int k = 0; k < N; ++k)
    for (size_t j = 0; j < moduli.size(); ++j) EXPECT_EQ(p.Coeffs[j][k], k % 2 ? 0 : moduli[j]) << k;

  GaussianSampler again = NewGaussianSampler(std::make_shared<scriptedPRNG>(bytes), r, DiscreteGaussian(3.2, 19.2), false);
  Poly q = NewPoly(N, 1);
  for (int j = 0; j < 2; ++j)
    for (int k = 0; k < N; ++k) q.Coeffs[j][k] = (k * 7919 + j) % 1000;
  Poly before = q.CopyNew();
  again.ReadAndAdd(q);
  EXPECT_TRUE(q.Equal(before));
}

TEST(GaussianSampler, MontgomeryOptionConvertsTheWholeOutput) {
  const int N = 512;
  Ring r = testRing(N, {kQ30, kQ60a});
  DiscreteGaussian xe(3.2, 19.2);
  Poly plain = NewGaussianSampler(seededPRNG(6), r, xe, false).ReadNew();
  Poly mont = NewGaussianSampler(seededPRNG(6), r, xe, true).ReadNew();
  r.IMForm(mont, mont);
  r.Reduce(plain, plain);  // q stands for 0
  EXPECT_TRUE(plain.Equal(mont));

  // ReadAndAdd converts the sum, not only the sample.
  Poly base = NewPoly(N, 1);
  for (int j = 0; j < 2; ++j)
    for (int k = 0; k < N; ++k) base.Coeffs[j][k] = 1000 + k;
  Poly sum = base.CopyNew();
  NewGaussianSampler(seededPRNG(6), r, xe, true).ReadAndAdd(sum);
  r.IMForm(sum, sum);
  Poly expected = base.CopyNew();
  r.Add(expected, plain, expected);
  EXPECT_TRUE(sum.Equal(expected));
}

// At most 53 significant bits: what a value rounded from a double can hold.
bool fitsInADouble(uint64_t c) { return c == 0 || std::bit_width(c) - std::countr_zero(c) <= 53; }

// Sigma 2^60 with Bound 2^70 fills the bits below the float's 53 and yields both signs;
// Sigma 2^60 with Bound 2^63 stays on the float path, whose values have no such bits.
TEST(GaussianSampler, WidePathNeedsBothLimitsExceeded) {
  const int N = 256;
  const std::vector<uint64_t> moduli = {kQ60a, kQ60b, kQ60c};
  Ring r = testRing(N, moduli);
  const double sigma = std::ldexp(1.0, 60);

  Poly wide = NewGaussianSampler(seededPRNG(8), r, DiscreteGaussian(sigma, std::ldexp(1.0, 70)), false).ReadNew();
  std::vector<mpz_class> values(N);
  r.PolyToBigintCentered(wide, 1, values);
  const mpz_class limit = mpz_class(1) << 70;
  int negative = 0, positive = 0, lowBitsSet = 0;
  for (const auto& v : values) {
    ASSERT_LE(abs(v), limit);
    negative += v < 0;
    positive += v > 0;
    const mpz_class a = abs(v);
    lowBitsSet += a.fits_ulong_p() && !fitsInADouble(a.get_ui());
  }
  EXPECT_GT(negative, N / 4);
  EXPECT_GT(positive, N / 4);
  EXPECT_GT(lowBitsSet, N / 2);

  // A truncation well inside the spread is honoured.
  const double bound = std::ldexp(1.0, 66);
  Poly cut = NewGaussianSampler(seededPRNG(8), r, DiscreteGaussian(std::ldexp(1.0, 67), bound), false).ReadNew();
  r.PolyToBigintCentered(cut, 1, values);
  for (const auto& v : values) ASSERT_LE(abs(v), mpz_class(1) << 66);

  Poly narrow = NewGaussianSampler(seededPRNG(8), r, DiscreteGaussian(sigma, std::ldexp(1.0, 63)), false).ReadNew();
  for (int k = 0; k < N; ++k) {
    const uint64_t v = narrow.Coeffs[0][k];
    const uint64_t q = moduli[0];
    // c or q - c, wrapping (the float path reduces nothing), with c from a double.
    EXPECT_TRUE(fitsInADouble(v) || fitsInADouble(q - v)) << k;
  }
}

TEST(GaussianSampler, ParametersWithoutAnAcceptableDrawStopTheRead) {
  Ring r = testRing(16, {kQ27});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (DiscreteGaussian xe : {DiscreteGaussian(3.2, -1), DiscreteGaussian(nan, 19), DiscreteGaussian(3.2, 0),
                              DiscreteGaussian(-1, 5), DiscreteGaussian(3.2, INFINITY)}) {
    EXPECT_FALSE(gaussianParametersSamplable(xe));
    GaussianSampler s = NewGaussianSampler(seededPRNG(1), r, xe, false);
    EXPECT_THROW(s.ReadNew(), Panic);
  }
  // Sigma 0 gives zeros whatever the (non-negative) bound.
  Poly p = NewGaussianSampler(seededPRNG(1), r, DiscreteGaussian(0, 0), false).ReadNew();
  for (uint64_t v : p.Coeffs[0]) EXPECT_TRUE(v == 0 || v == kQ27);
}

}  // namespace
}  // namespace lattice::ring
