#include "lattice/ring/uniform_sampler.h"

#include <gtest/gtest.h>

#include "lattice/ring/sampler_test.h"
#include "lattice/utils/sampling/keyed_prng.h"

namespace lattice::ring {
namespace {

using namespace testing;

TEST(UniformSampler, ResiduesAreBelowEachModulusAndSpreadOverIt) {
  const std::vector<uint64_t> moduli = {kQ30, kQ40, kQ60a};
  Ring r = testRing(1024, moduli);
  UniformSampler s = NewUniformSampler(seededPRNG(1), r);
  Poly p = s.ReadNew();
  ASSERT_EQ(p.Level(), 2);
  for (int j = 0; j < 3; ++j) {
    const uint64_t q = moduli[j];
    double sum = 0;
    uint64_t max = 0;
    for (uint64_t v : p.Coeffs[j]) {
      ASSERT_LT(v, q) << "row " << j;
      sum += static_cast<double>(v) / static_cast<double>(q);
      max = std::max(max, v);
    }
    EXPECT_NEAR(sum / 1024, 0.5, 0.05) << "row " << j;
    EXPECT_GT(static_cast<double>(max), 0.99 * static_cast<double>(q)) << "row " << j;
  }
  // Each row has its own draws: row 1 is not the row-0 integers reduced again.
  int same = 0;
  for (int k = 0; k < 1024; ++k) same += p.Coeffs[1][k] == p.Coeffs[0][k];
  EXPECT_LT(same, 4);
}

// The words are big-endian, masked, rejected when not below q, and taken row after row.
TEST(UniformSampler, ConsumesMaskedBigEndianWordsRowByRow) {
  const int N = 16;
  Ring r = testRing(N, {kQ30, kQ40});
  const uint64_t mask0 = (uint64_t{1} << 31) - 1;
  const uint64_t mask1 = (uint64_t{1} << 40) - 1;
  // Word i: junk in the high bits, i * 1000 + 7 below them; every third word masks to
  // 2^31 - 1 >= q0 (and to a value >= q1 under row 1's mask).
  auto word = [](uint64_t i) -> uint64_t {
    if (i % 3 == 2) return ~uint64_t{0};
    return (uint64_t{0xABCD} << 48) | (i * 1000 + 7);
  };
  auto prng = std::make_shared<scriptedPRNG>([&](uint64_t pos) {
    return static_cast<uint8_t>(word(pos / 8) >> (8 * (7 - pos % 8)));
  });
  UniformSampler s = NewUniformSampler(prng, r);
  Poly p = NewPoly(N, 1);
  s.Read(p);

  uint64_t i = 0;
  for (int j = 0; j < 2; ++j) {
    const uint64_t mask = j == 0 ? mask0 : mask1;
    for (int k = 0; k < N; ++k) {
      while (i % 3 == 2) ++i;
      EXPECT_EQ(p.Coeffs[j][k], word(i) & mask) << "row " << j << " coefficient " << k;
      ++i;
    }
  }
  EXPECT_EQ(prng->reads, std::vector<size_t>{1024});
}

// 3 rows of 1024 words use exactly 24 blocks: a block is drawn only when a word is
// wanted, and the next call starts on a fresh block.
TEST(UniformSampler, DrawsBlocksOnlyWhenAWordIsWanted) {
  Ring r = testRing(1024, {kQ30, kQ40, kQ60a});
  auto prng = std::make_shared<scriptedPRNG>([](uint64_t pos) {
    const uint64_t w = (pos / 8) % 100000;  // below every modulus
    return static_cast<uint8_t>(w >> (8 * (7 - pos % 8)));
  });
  UniformSampler s = NewUniformSampler(prng, r);
  Poly p = s.ReadNew();
  EXPECT_EQ(p.Coeffs[2][1023], 3071u);
  EXPECT_EQ(prng->reads, std::vector<size_t>(24, 1024));
  Poly second = s.ReadNew();
  EXPECT_EQ(second.Coeffs[0][0], 3072u);
}

// The stream a holder of the seed replays: BLAKE2Xb keyed with bytes 0..31, read by the
// uniform algorithm. Values computed independently (Python, BLAKE2b from its definition
// in the sampling test data); 14 of the 46 words are rejected.
TEST(UniformSampler, KeyedStreamGivesTheKnownSample) {
  std::vector<uint8_t> key(32);
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  auto prng = sampling::NewKeyedPRNG(key);
  ASSERT_TRUE(prng.has_value());
  std::shared_ptr<sampling::KeyedPRNG> keyed = std::move(*prng);
  Ring r = testRing(16, {kQ30, kQ40});
  Poly p = NewUniformSampler(keyed, r).ReadNew();
  const std::vector<uint64_t> row0 = {39017055,  514124716, 149252055, 664670875, 274389637, 609163537,
                                      507668146, 1069465346, 626351913, 851307566, 612346146, 139314395,
                                      490370439, 117619544, 73155544,  718844045};
  const std::vector<uint64_t> row1 = {351028381856,  777693632744, 519582394303, 491353094473,
                                      940470034095,  1003863663289, 212243290529, 795150902912,
                                      1017250832234, 571432127128, 920057648889, 1060273555592,
                                      636516309792,  168876019966, 769152178028, 41540860133};
  EXPECT_EQ(p.Coeffs[0], row0);
  EXPECT_EQ(p.Coeffs[1], row1);
}

}  // namespace
}  // namespace lattice::ring
