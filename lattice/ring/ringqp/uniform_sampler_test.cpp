#include "lattice/ring/ringqp/uniform_sampler.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "lattice/ring/ringqp/ringqp_test_fixture.h"
#include "lattice/utils/panic_text_test.h"

namespace lattice::ringqp {
namespace {

using testing::PairRing;

// A reproducible byte stream: the bytes of a fixed-seed 64-bit generator.
class streamPRNG final : public sampling::PRNG {
 public:
  explicit streamPRNG(uint64_t seed) : rnd_(seed) {}
  IOResult Read(std::span<uint8_t> bytes) override {
    for (auto& b : bytes) b = static_cast<uint8_t>(rnd_() >> 56);
    return {static_cast<int64_t>(bytes.size()), Error()};
  }

 private:
  std::mt19937_64 rnd_;
};

// All Q rows come first, then all P rows, from the one stream; views at level -1 sample
// nothing on that side.
TEST(PairUniformSampler, ReadsQThenPFromOneStream) {
  const Ring& r = PairRing();
  UniformSampler s = NewUniformSampler(std::make_shared<streamPRNG>(9), r);
  Poly got = r.NewPoly();
  s.Read(got);

  auto prng = std::make_shared<streamPRNG>(9);
  ring::UniformSampler sq = ring::NewUniformSampler(prng, *r.RingQ);
  ring::UniformSampler sp = ring::NewUniformSampler(prng, *r.RingP);
  Poly want = r.NewPoly();
  sq.Read(want.Q);
  sp.Read(want.P);
  EXPECT_TRUE(got.Equal(want));

  UniformSampler qOnly = s.AtLevel(1, -1);
  EXPECT_TRUE(qOnly.SamplerQ().has_value());
  EXPECT_FALSE(qOnly.SamplerP().has_value());
  Poly p = r.NewPoly();
  qOnly.Read(p);
  for (const auto& row : p.P.Coeffs)
    for (uint64_t w : row) EXPECT_EQ(w, 0u);
  EXPECT_EQ(p.Q.Coeffs[2], std::vector<uint64_t>(testing::kN, 0));  // above levelQ
  EXPECT_NE(p.Q.Coeffs[1], std::vector<uint64_t>(testing::kN, 0));

  EXPECT_THROW((void)s.AtLevel(0, 2), Panic);
}

// A null source stops at construction, for every shape of the pair ring, also one with
// neither side.
TEST(PairUniformSampler, RefusesANullRandomSource) {
  const Ring& r = PairRing();
  for (const Ring& view : {r, r.AtLevel(1, -1), r.AtLevel(-1, 0), Ring()}) {
    EXPECT_EQ(PanicText([&] { (void)NewUniformSampler(nullptr, view); }), "the random source is missing (a null PRNG)")
        << view.LevelQ() << ", " << view.LevelP();
  }
}

}  // namespace
}  // namespace lattice::ringqp
