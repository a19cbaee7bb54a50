/*
 * Tests of sampler selection and of the contract every sampler keeps. Most samplers here draw from
 * scriptedPRNG streams built from a seed, so two samplers made with the same seed see identical
 * bytes and must produce identical polynomials. The SamplerContract suite runs each check over
 * seven distribution settings, indexed by the test parameter, with distribution() and kindName
 * kept in the same order. Other tests check NewSampler's refusals and their exact messages, the
 * panic on a null source, and the byte order of randInt32.
 */
#include "lattice/ring/sampler.h"

#include <gtest/gtest.h>

#include "lattice/ring/cbd_sampler.h"
#include "lattice/ring/gaussian_sampler.h"
#include "lattice/ring/sampler_test.h"
#include "lattice/ring/ternary_sampler.h"
#include "lattice/ring/uniform_sampler.h"
#include "lattice/utils/panic_text_test.h"
#include "lattice/utils/sampling/keyed_prng.h"

namespace lattice::ring {
namespace {

using namespace testing;

// A kind that is not one of the package's.
struct ForeignDistribution final : DistributionParameters {
  // Only the overrides needed to instantiate the type. None of them is used to pick a sampler, so
  // NewSampler must refuse it.
  std::string Type() const override { return "Foreign"; }
  Result<std::vector<uint8_t>> MarshalJSON() const override { return std::vector<uint8_t>{}; }
  bool Equal(const DistributionParameters&) const override { return false; }

 private:
  void mustBeDist() const override {}
};

// Turns a refused construction into an exception carrying the error message, so the test fails
// loudly instead of dereferencing an empty result.
std::unique_ptr<Sampler> mustSampler(std::shared_ptr<sampling::PRNG> prng, const Ring& r,
                                     const DistributionParameters& X, bool mont = false) {
  auto s = NewSampler(std::move(prng), r, X, mont);
  if (!s) throw std::runtime_error(s.error().Message());
  return std::move(*s);
}

TEST(NewSampler, PicksTheSamplerOfTheDistributionKind) {
  Ring r = testRing(16, {kQ27, kQ30});
  // One stream is shared by all four builds. Only the dynamic type of each sampler is checked, and
  // nothing is drawn.
  auto prng = seededPRNG(1);
  EXPECT_NE(dynamic_cast<GaussianSampler*>(mustSampler(prng, r, DiscreteGaussian(3.2, 19.2)).get()), nullptr);
  EXPECT_NE(dynamic_cast<TernarySampler*>(mustSampler(prng, r, Ternary(0.5, 0)).get()), nullptr);
  // Ternary(0.5, 0) and Ternary(0, 3) take the P and H settings, and both must yield the ternary
  // sampler.
  EXPECT_NE(dynamic_cast<TernarySampler*>(mustSampler(prng, r, Ternary(0, 3)).get()), nullptr);
  // Passing montgomery = true with Uniform checks that the flag does not stop the uniform sampler
  // being chosen.
  EXPECT_NE(dynamic_cast<UniformSampler*>(mustSampler(prng, r, Uniform(), true).get()), nullptr);
}

TEST(NewSampler, RefusesUnknownAbsentAndUnusableDistributions) {
  Ring r = testRing(16, {kQ27});
  struct Case {
    const DistributionParameters* X;
    std::string error;
  };
  ForeignDistribution foreign;
  Ternary neither;
  DiscreteGaussian negativeBound(3.2, -1);
  DiscreteGaussian farBelow(1e300, 1e-300);
  // 1024 expected draws is Bound / Sigma = 1.224e-3: 1.2e-3 is refused, 1.3e-3 taken.
  DiscreteGaussian justBelow(1000, 1.2);
  const Case cases[] = {
      {nullptr,
       "invalid distribution: want ring.DiscreteGaussian, ring.Ternary, ring.Uniform or ring.CenteredBinomial "
       "but have <nil>"},
      {&foreign,
       "invalid distribution: want ring.DiscreteGaussian, ring.Ternary, ring.Uniform or ring.CenteredBinomial "
       "but have lattice::ring::(anonymous namespace)::ForeignDistribution"},
      {&neither, "invalid TernaryDistribution: at exactly one of (H, P) should be > 0"},
      {&negativeBound,
       "invalid DiscreteGaussian: Sigma and Bound must be finite and non-negative, and Bound > 0 when Sigma > 0, "
       "but have Sigma = 3.2 and Bound = -1"},
      {&farBelow,
       "invalid DiscreteGaussian: Bound = 1e-300 is too far below Sigma = 1e+300: a coefficient would take inf draws "
       "on average, at most 1024 are allowed"},
      {&justBelow,
       "invalid DiscreteGaussian: Bound = 1.2 is too far below Sigma = 1000: a coefficient would take 1.04e+03 draws "
       "on average, at most 1024 are allowed"},
  };
  // The accepted twin of justBelow: a Bound of 1.3 lies on the permitted side of the limit on
  // expected draws.
  EXPECT_TRUE(NewSampler(seededPRNG(1), r, DiscreteGaussian(1000, 1.3), false).has_value());
  for (const auto& c : cases) {
    // The pointer overload is used so that nullptr can be passed as an absent distribution.
    auto s = NewSampler(seededPRNG(1), r, c.X, false);
    ASSERT_FALSE(s.has_value()) << c.error;
    EXPECT_EQ(s.error().Message(), c.error);
  }
}

// A null random source is refused where the sampler is built, by every constructor and
// whatever else is wrong with the arguments, not at the first draw.
TEST(NewSampler, RefusesANullRandomSource) {
  const Ring r = testRing(16, {kQ27, kQ30});
  // An empty shared_ptr, which every constructor below receives as its source.
  const std::shared_ptr<sampling::PRNG> none;
  ForeignDistribution foreign;
  struct Case {
    const char* name;
    std::function<void()> build;
  };
  const Case cases[] = {
      {"NewUniformSampler", [&] { (void)NewUniformSampler(none, r); }},
      {"NewGaussianSampler", [&] { (void)NewGaussianSampler(none, r, DiscreteGaussian(3.2, 19.2), false); }},
      {"NewTernarySampler P", [&] { (void)NewTernarySampler(none, r, Ternary(0.5, 0), false); }},
      {"NewTernarySampler H", [&] { (void)NewTernarySampler(none, r, Ternary(0, 3), true); }},
      {"NewTernarySampler, neither", [&] { (void)NewTernarySampler(none, r, Ternary(), false); }},
      {"NewCBDSampler", [&] { (void)NewCBDSampler(none, r, CenteredBinomial(2), false); }},
      {"NewCBDSampler, negative Eta", [&] { (void)NewCBDSampler(none, r, CenteredBinomial(-1), false); }},
      {"NewSampler Uniform", [&] { (void)NewSampler(none, r, Uniform(), false); }},
      {"NewSampler Ternary", [&] { (void)NewSampler(none, r, Ternary(2.0 / 3, 0), false); }},
      {"NewSampler DiscreteGaussian", [&] { (void)NewSampler(none, r, DiscreteGaussian(3.2, 19.2), true); }},
      {"NewSampler CenteredBinomial", [&] { (void)NewSampler(none, r, CenteredBinomial(5), false); }},
      {"NewSampler, unusable Gaussian", [&] { (void)NewSampler(none, r, DiscreteGaussian(3.2, -1), false); }},
      {"NewSampler, foreign kind", [&] { (void)NewSampler(none, r, foreign, false); }},
      {"NewSampler, absent kind", [&] { (void)NewSampler(none, r, nullptr, false); }},
      {"UniformSampler", [&] { UniformSampler s(baseSampler{none, r}); }},
      {"GaussianSampler", [&] { GaussianSampler s(baseSampler{none, r}, DiscreteGaussian(3.2, 19.2), false); }},
      {"CBDSampler", [&] { CBDSampler s(baseSampler{none, r}, 2, false); }},
  };
  for (const Case& c : cases) {
    // Each case must stop with the null-source message, even those whose other arguments are also
    // refused.
    EXPECT_EQ(PanicText(c.build), "the random source is missing (a null PRNG)") << c.name;
  }
  // The same constructors with a source still build samplers that draw from it.
  auto prng = seededPRNG(3);
  // PanicText reports "no panic" when the callable returns normally, so these lines prove that a
  // real source builds and draws.
  EXPECT_EQ(PanicText([&] { (void)NewUniformSampler(prng, r).ReadNew(); }), "no panic");
  EXPECT_EQ(PanicText([&] { (void)mustSampler(prng, r, CenteredBinomial(2))->ReadNew(); }), "no panic");
  EXPECT_GT(prng->position(), 0u);
}

TEST(RandInt32, ReadsFourBigEndianBytesAndMasks) {
  // Byte at position p is 0x12 + 0x22·p modulo 256. Positions 0 to 3 give 12 34 56 78, and
  // positions 4 to 7 give 9A BC DE 00, since 0x12 + 0xEE wraps to 0x00.
  auto prng = std::make_shared<scriptedPRNG>([](uint64_t pos) { return static_cast<uint8_t>(0x12 + 0x22 * pos); });
  EXPECT_EQ(randInt32(*prng, 0xFFFFFFFF), 0x12345678u);
  EXPECT_EQ(randInt32(*prng, 0x3FF), 0x9ABCDE00u & 0x3FF);  // bytes 9A BC DE 00
  // Each call makes exactly one read of four bytes, whatever its mask.
  EXPECT_EQ(prng->reads, (std::vector<size_t>{4, 4}));
}

// The contract, checked on every kind with two identical byte streams.
class SamplerContract : public ::testing::TestWithParam<int> {
 protected:
  static constexpr int N = 64;
  // Three moduli give rows 0 to 2, so the full sampler works at level 2.
  static inline const std::vector<uint64_t> moduli = {kQ27, kQ30, kQ60a};

  static std::shared_ptr<const DistributionParameters> distribution(int i) {
    switch (i) {
      case 0: return std::make_shared<Uniform>();
      case 1: return std::make_shared<Ternary>(0.5, 0);
      case 2: return std::make_shared<Ternary>(2.0 / 3, 0);
      case 3: return std::make_shared<Ternary>(0, 20);
      case 4: return std::make_shared<DiscreteGaussian>(3.2, 19.2);
      case 5: return std::make_shared<CenteredBinomial>(2);
      default: return std::make_shared<CenteredBinomial>(5);
    }
  }
  // Each call creates a fresh stream, so two calls with equal seeds give samplers that read the
  // same bytes from position 0.
  std::unique_ptr<Sampler> make(uint64_t seed, std::shared_ptr<scriptedPRNG>* prngOut = nullptr) {
    auto prng = seededPRNG(seed);
    if (prngOut) *prngOut = prng;
    return mustSampler(prng, ring, *distribution(GetParam()));
  }
  Ring ring = testRing(N, moduli);
};

TEST_P(SamplerContract, ReadNewEqualsReadIntoAZeroPolynomial) {
  Poly a = make(21)->ReadNew();
  ASSERT_EQ(a.Level(), 2);
  ASSERT_EQ(a.N(), N);
  Poly b = NewPoly(N, 2);
  // Filling with 5 shows that Read overwrites and does not add to old contents.
  for (auto& row : b.Coeffs) std::fill(row.begin(), row.end(), 5);  // Read overwrites
  make(21)->Read(b);
  EXPECT_TRUE(a.Equal(b));
  // A different seed gives a different stream, so the sample should differ.
  Poly c = make(22)->ReadNew();
  EXPECT_FALSE(a.Equal(c));
}

TEST_P(SamplerContract, ReadAndAddAddsTheSampleModuloEachRow) {
  Poly sample = make(31)->ReadNew();
  Poly acc = NewPoly(N, 2);
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < N; ++k) acc.Coeffs[j][k] = k % 2 ? moduli[j] - 1 : (k * 104729) % moduli[j];
  Poly expected = acc.CopyNew();
  // A sampler may write q for zero, so the expected sum is built from the sample reduced into [0,
  // q).
  ring.Reduce(sample, sample);  // q stands for 0
  ring.Add(expected, sample, expected);
  make(31)->ReadAndAdd(acc);
  EXPECT_TRUE(acc.Equal(expected));
}

TEST_P(SamplerContract, LevelViewWritesRowsUpToItsLevelAndSharesThePRNG) {
  Poly full = make(41)->ReadNew();
  std::shared_ptr<scriptedPRNG> prng;
  auto s = make(41, &prng);
  auto view = s->AtLevel(1);
  Poly two = NewPoly(N, 1);
  // The level-1 view must reproduce rows 0 and 1 of the full sample. Each coefficient is drawn
  // once and written to every row, so the draws do not depend on the level.
  view->Read(two);
  EXPECT_EQ(two.Coeffs[0], full.Coeffs[0]);
  EXPECT_EQ(two.Coeffs[1], full.Coeffs[1]);
  const uint64_t used = prng->position();
  EXPECT_GT(used, 0u);
  s->ReadNew();
  // The parent's own read advances the same stream the view used, which shows the PRNG is shared.
  EXPECT_GT(prng->position(), used);
  // The parent writes rows 0 to 2, but two has only two rows, so checkSampleShape stops the
  // program.
  EXPECT_THROW(s->Read(two), Panic);  // too few rows for level 2
}

TEST_P(SamplerContract, SameKeyedStreamGivesTheSamePolynomial) {
  std::vector<uint8_t> key(32);
  // A fixed key of bytes 1, 4, 7, …, so every run sees the same keyed stream.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(3 * i + 1);
  auto keyed = [&](const std::vector<uint8_t>& k) -> std::shared_ptr<sampling::KeyedPRNG> {
    auto p = sampling::NewKeyedPRNG(k);
    if (!p) throw std::runtime_error(p.error().Message());
    return std::move(*p);
  };
  auto prng = keyed(key);
  auto s = mustSampler(prng, ring, *distribution(GetParam()));
  Poly first = s->ReadNew();
  Poly second = s->ReadNew();
  EXPECT_FALSE(first.Equal(second));
  EXPECT_TRUE(first.Equal(mustSampler(keyed(key), ring, *distribution(GetParam()))->ReadNew()));
  // Reset rewinds the keyed stream, so the same sampler must reproduce the first and then the
  // second sample.
  prng->Reset();
  EXPECT_TRUE(first.Equal(s->ReadNew()));
  EXPECT_TRUE(second.Equal(s->ReadNew()));
  key[0] ^= 1;
  // Flipping one key bit changes the stream, and with it the sample.
  EXPECT_FALSE(first.Equal(mustSampler(keyed(key), ring, *distribution(GetParam()))->ReadNew()));
}

TEST_P(SamplerContract, LevelOutsideTheRingStops) {
  auto s = make(1);
  struct Case {
    int level;
    const char* message;
  };
  // Level 3 lies one above the maximum level of the three-modulus ring.
  for (const Case& c : {Case{-1, "level cannot be negative"}, Case{3, "level cannot be larger than max level"}}) {
    try {
      s->AtLevel(c.level);
      ADD_FAILURE() << "no stop at level " << c.level;
    } catch (const Panic& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

std::string kindName(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[] = {"Uniform", "TernaryHalf", "TernaryKnuthYao", "TernaryWeight", "Gaussian",
                                      "CenteredBinomial2", "CenteredBinomial5"};
  // Names follow the order of the cases in distribution(), so each instance is labelled with its
  // kind.
  return names[info.param];
}

// Range(0, 7) yields parameters 0 to 6, one for each case of distribution().
INSTANTIATE_TEST_SUITE_P(AllKinds, SamplerContract, ::testing::Range(0, 7), kindName);

}  // namespace
}  // namespace lattice::ring
