/*
 * Checks the CBD sampler against its own bit walk. The specialised decoders must agree with
 * cbdGeneric, sampled rows must hold the decoded values in every modulus, and hand-made byte
 * streams must give known coefficients. Each call must make one read of the computed size, and
 * ReadAndAdd and the Montgomery flag are checked. NewSampler must accept or refuse eta correctly,
 * and CenteredBinomial must round-trip through JSON. Bytes come either from a keyed PRNG or from
 * scriptedPRNG over a given head, whose reads list is compared with the expected sizes.
 */
#include "lattice/ring/cbd_sampler.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lattice/ring/sampler_test.h"
#include "lattice/utils/sampling/keyed_prng.h"

namespace lattice::ring {
namespace {

using namespace testing;

std::string asText(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Bytes of a fixed-key stream.
std::vector<uint8_t> keyedBytes(size_t n, uint8_t key0) {
  std::array<uint8_t, 32> key{};
  key[0] = key0;
  auto prng = sampling::NewKeyedPRNG(key);
  // Throwing fails the test outright rather than handing back bytes that were never filled.
  if (!prng) throw std::runtime_error(prng.error().Message());
  std::vector<uint8_t> out(n);
  if (auto r = (*prng)->Read(out); r.err) throw std::runtime_error(r.err.Message());
  return out;
}

// A byte stream that repeats the given bytes and then zeros.
std::shared_ptr<scriptedPRNG> bytesPRNG(std::vector<uint8_t> head) {
  return std::make_shared<scriptedPRNG>(
      [head = std::move(head)](uint64_t pos) { return pos < head.size() ? head[pos] : uint8_t{0}; });
}

CBDSampler sampler(std::shared_ptr<sampling::PRNG> prng, const Ring& r, int64_t eta, bool mont = false) {
  return NewCBDSampler(std::move(prng), r, CenteredBinomial(eta), mont);
}

TEST(CBDSampler, SpecialisedDecodersMatchTheBitWalk) {
  struct Case {
    int64_t eta;
    int N;
  };
  // N 1024 and 16 run whole words (or whole windows for eta 3); at eta 2, N 8 is half a word and
  // goes entirely through the generic walk.
  const Case cases[] = {{2, 1024}, {2, 16}, {2, 8}, {3, 1024}, {3, 8}, {3, 16}};
  uint8_t key = 0;
  for (const Case& c : cases) {
    // ++key gives every case its own stream.
    const std::vector<uint8_t> bytes = keyedBytes(cbdByteCount(c.eta, c.N), ++key);
    std::vector<int32_t> fast(static_cast<size_t>(c.N));
    std::vector<int32_t> generic(static_cast<size_t>(c.N));
    c.eta == 2 ? cbdEta2(bytes, fast) : cbdEta3(bytes, fast);
    cbdGeneric(bytes, c.eta, generic);
    EXPECT_EQ(fast, generic) << "eta " << c.eta << " N " << c.N;
    bool nonZero = false;
    for (int32_t v : fast) {
      EXPECT_LE(std::abs(v), c.eta);
      nonZero |= v != 0;
    }
    EXPECT_TRUE(nonZero) << "eta " << c.eta << " N " << c.N;  // degree 8 is sampled too
  }
}

TEST(CBDSampler, SamplerRowsHoldTheDecodedValues) {
  // The sampler's rows from a keyed stream against the bit walk over the same bytes.
  const Ring r = testRing(64, {kQ40, kQ60a});
  for (int64_t eta : {1, 2, 3, 5, 16}) {
    std::array<uint8_t, 32> key{};
    key[0] = static_cast<uint8_t>(eta);
    auto prng = sampling::NewKeyedPRNG(key);
    ASSERT_TRUE(prng.has_value());
    CBDSampler s = sampler(std::shared_ptr<sampling::PRNG>(std::move(*prng)), r, eta);
    const Poly p = s.ReadNew();

    // The same key reproduces exactly the bytes the sampler drew, provided it made one read of
    // cbdByteCount bytes.
    const std::vector<uint8_t> bytes = keyedBytes(cbdByteCount(eta, 64), static_cast<uint8_t>(eta));
    std::vector<int32_t> want(64);
    cbdGeneric(bytes, eta, want);
    for (int j = 0; j <= r.Level(); ++j) {
      const uint64_t q = r.SubRings()[static_cast<size_t>(j)]->Modulus;
      // centered maps each residue back to a signed value, so every row must yield the same
      // integer.
      for (int i = 0; i < 64; ++i) ASSERT_EQ(centered(p.Coeffs[j][i], q), want[i]) << "eta " << eta;
    }
  }
}

TEST(CBDSampler, KnownBytesOfEtaTwo) {
  const Ring r = testRing(16, {kQ27});
  const uint64_t q = kQ27;
  struct Case {
    uint8_t first;
    uint64_t coeff0;
  };
  // 0xFF: two ones in a and two in b for coefficients 0 and 1.
  const Case cases[] = {{0xFF, 0}, {0x03, 2}, {0x0C, q - 2}, {0x01, 1}, {0x04, q - 1}};
  // At N 16 and eta 2 one sample reads 2·2·16/8 = 8 bytes, and only the first of them is non-zero:
  // 0x03 gives a = 2, 0x0C gives b = 2, 0x04 gives b = 1.
  for (const Case& c : cases) {
    auto prng = bytesPRNG({c.first});
    CBDSampler s = sampler(prng, r, 2);
    Poly p = s.ReadNew();
    EXPECT_EQ(prng->reads, std::vector<size_t>{8});
    EXPECT_EQ(p.Coeffs[0][0], c.coeff0) << int(c.first);
    // Coefficient 1 takes the high nibble of the first byte, which is 0xF for 0xFF (2 - 2 = 0) and
    // 0 otherwise.
    for (int i = 1; i < 16; ++i) EXPECT_EQ(p.Coeffs[0][i], 0u) << int(c.first) << " at " << i;
  }
}

TEST(CBDSampler, OneReadSizedToTheBitsUsed) {
  struct Case {
    int64_t eta;
    int N;
    size_t bytes;
  };
  // Bytes are 2·eta·N/8 rounded up: 2·3·1024/8 = 768, 2·5·16/8 = 20, 2·2·8/8 = 4, and eta 0 reads
  // 0.
  const Case cases[] = {{2, 1024, 512}, {3, 1024, 768}, {1, 16, 4}, {5, 16, 20}, {2, 8, 4}, {0, 16, 0}};
  for (const Case& c : cases) {
    const Ring r = testRing(c.N, {kQ27});
    auto prng = seededPRNG(3);
    CBDSampler s = sampler(prng, r, c.eta);
    Poly p = r.NewPoly();
    s.Read(p);
    // ReadAndAdd draws a second sample of the same size, hence two equal reads.
    s.ReadAndAdd(p);
    EXPECT_EQ(prng->reads, (std::vector<size_t>{c.bytes, c.bytes})) << "eta " << c.eta << " N " << c.N;
  }
}

TEST(CBDSampler, ReadAndAddAndMontgomery) {
  const Ring r = testRing(16, {kQ30, kQ40});
  // +1 in coefficient 0 (a = 1, b = 0) added to q - 1 gives 0.
  {
    // Byte 0x01 puts +1 in coefficient 0 of every row; coefficient 1 gets 0, so 5 is kept.
    CBDSampler s = sampler(bytesPRNG({0x01}), r, 2);
    Poly p = r.NewPoly();
    p.Coeffs[0][0] = kQ30 - 1;
    p.Coeffs[1][0] = kQ40 - 1;
    p.Coeffs[1][1] = 5;
    s.ReadAndAdd(p);
    EXPECT_EQ(p.Coeffs[0][0], 0u);
    EXPECT_EQ(p.Coeffs[1][0], 0u);
    EXPECT_EQ(p.Coeffs[1][1], 5u);
  }
  // The Montgomery flag converts the rows; level views keep eta.
  {
    Poly plain = sampler(seededPRNG(4), r, 3).ReadNew();
    // The same seed gives the same bytes, so the Montgomery sample must equal MForm of the plain
    // one.
    Poly mont = sampler(seededPRNG(4), r, 3, true).ReadNew();
    Poly want = r.NewPoly();
    r.MForm(plain, want);
    EXPECT_EQ(mont, want);

    EXPECT_EQ(sampler(seededPRNG(4), r, 3, true).AtLevel(0).Eta(), 3);
  }
}

TEST(CBDSampler, NewSamplerPicksItAndRefusesUnusableEta) {
  const Ring r = testRing(16, {kQ27});
  auto s = NewSampler(seededPRNG(1), r, CenteredBinomial(3), true);
  ASSERT_TRUE(s.has_value());
  auto* cbd = dynamic_cast<CBDSampler*>(s->get());
  ASSERT_NE(cbd, nullptr);
  EXPECT_EQ(cbd->Eta(), 3);
  EXPECT_TRUE(cbd->Montgomery());
  // AtLevel through the Sampler interface must still give a CBDSampler.
  EXPECT_NE(dynamic_cast<CBDSampler*>((*s)->AtLevel(0).get()), nullptr);

  // Eta 0 is not refused: it samples zeros.
  auto zero = NewSampler(seededPRNG(1), r, CenteredBinomial(0), false);
  ASSERT_TRUE(zero.has_value());
  // Eta 0 consumes no bytes and gives the zero polynomial.
  EXPECT_EQ((*zero)->ReadNew(), r.NewPoly());

  auto neg = NewSampler(seededPRNG(1), r, CenteredBinomial(-1), false);
  ASSERT_FALSE(neg.has_value());
  // NewSampler returns checkCBDEta's error instead of stopping the program.
  EXPECT_EQ(neg.error().Message(), "invalid CenteredBinomial: Eta must be in [0, 2147483647] but is -1");
}

TEST(CenteredBinomialJSON, MarshalRoundTripAndReading) {
  EXPECT_EQ(asText(*CenteredBinomial(2).MarshalJSON()), R"({"Type":"CenteredBinomial","Eta":2})");
  EXPECT_EQ(asText(*CenteredBinomial(0).MarshalJSON()), R"({"Type":"CenteredBinomial","Eta":0})");
  EXPECT_EQ(CenteredBinomial(2).Type(), "CenteredBinomial");
  CenteredBinomial c(3);
  EXPECT_EQ(DistributionTypeName(&c), "ring.CenteredBinomial");
  EXPECT_FALSE(c.Equal(Ternary(0, 3)));

  for (int64_t eta : {1, 2, 16}) {
    auto back = ParametersFromJSON(asText(*CenteredBinomial(eta).MarshalJSON()));
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    EXPECT_TRUE((*back)->Equal(CenteredBinomial(eta)));
  }
  // Per this test, a fractional Eta of 2.5 is read as 2, and the unrelated Sigma key does not
  // cause a refusal.
  auto truncated = ParametersFromJSON(R"({"Type":"CenteredBinomial","Eta":2.5,"Sigma":3})");
  ASSERT_TRUE(truncated.has_value());
  EXPECT_TRUE((*truncated)->Equal(CenteredBinomial(2)));

  struct Case {
    const char* json;
    const char* error;
  };
  // JSON reading allows Eta only in [1, 16], narrower than NewSampler, which also accepts 0.
  const Case cases[] = {
      {R"({"Type":"CenteredBinomial","Eta":0})", "CenteredBinomial Eta must be in [1, 16], got 0"},
      {R"({"Type":"CenteredBinomial","Eta":17})", "CenteredBinomial Eta must be in [1, 16], got 17"},
      {R"({"Type":"CenteredBinomial","Eta":-3})", "CenteredBinomial Eta must be in [1, 16], got -3"},
      {R"({"Type":"CenteredBinomial"})", "map specifies no value for Eta"},
      {R"({"Type":"CenteredBinomial","Eta":"2"})", "value for key Eta in map should be an integer"},
      {R"({"Type":"centeredBinomial","Eta":2})", "distribution type centeredBinomial does not exist"},
  };
  for (const Case& k : cases) {
    auto got = ParametersFromJSON(k.json);
    ASSERT_FALSE(got.has_value()) << k.json;
    EXPECT_EQ(got.error().Message(), k.error) << k.json;
  }
}

}  // namespace
}  // namespace lattice::ring
