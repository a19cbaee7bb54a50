/*
 * Tests the gate-level key generator on the shared fixture keys from gateKeys. The first test
 * compares fixed values for these parameters: the blind-rotation scale and the coefficients of the
 * ID and MAJORITY test polynomials. The second checks that one secret-key object serves both rings
 * and that each public key gives a small error under its secret. The third checks that a second
 * bootstrap key from the same secret has different blind-rotation keys but equal test polynomials.
 */
#include "fhe/key_generator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fhe/fhe_test_fixture.h"
#include "lattice/core/rgsw/blindrot/keys.h"

namespace fhe {
namespace {

using testing::gateKeys;

// Several tests read BlindRotationKeys. If BRK is empty or holds another kind of key set, the cast
// gives null and this throws, so the test fails instead of dereferencing null.
const lattice::blindrot::MemBlindRotationEvaluationKeySet& memKeys(const BootstrapKey& bsk) {
  const auto* mem = dynamic_cast<const lattice::blindrot::MemBlindRotationEvaluationKeySet*>(bsk.BRK.get());
  if (mem == nullptr) throw std::runtime_error("the bootstrap key does not hold an in-memory key set");
  return *mem;
}

// The coefficients of a test polynomial before its transform.
std::vector<uint64_t> coefficients(const Parameters& params, const lattice::ring::Poly& tp) {
  // Works on a copy because the inverse transform runs in place and must not change the key's own
  // polynomial. Only row 0 is returned.
  lattice::ring::Poly c = tp.CopyNew();
  params.ParamsBR().RingQ().INTT(c, c);
  return std::vector<uint64_t>(c.Coeffs[0].begin(), c.Coeffs[0].end());
}

TEST(KeyGenerator, KnownValuesOfPN10QP27) {
  const testing::KeySet& keys = gateKeys();
  // 16776960.125 × 8 = 134215681, so the blind-rotation modulus here is 134215681. The scale is
  // compared exactly as a double.
  EXPECT_EQ(NewKeyGenerator(keys.params).ScaleBR(), 16776960.125);

  // ID reads g(0) = 1 at coefficient 0 and -1 everywhere else; MAJORITY is strict at 0.
  const std::vector<uint64_t> id = coefficients(keys.params, keys.bsk->TestPolyID);
  ASSERT_EQ(id.size(), 1024u);
  // Coefficient 0 holds the scale truncated to 16776960. The value 117438721 is 134215681 −
  // 16776960, that is −16776960 mod Q.
  EXPECT_EQ(id[0], 16776960u);
  for (size_t j = 1; j < id.size(); ++j) ASSERT_EQ(id[j], 117438721u) << "coefficient " << j;
  // All 1024 MAJORITY coefficients, coefficient 0 included, must equal −16776960 mod Q.
  for (uint64_t c : coefficients(keys.params, keys.bsk->TestPolyMAJORITY)) ASSERT_EQ(c, 117438721u);
}

// (b, a) of the public key gives b + a·s = e, a small error, under the LWE secret.
void expectPublicKeyOf(const Parameters& params, const SecretKey& sk, const PublicKey& pk) {
  ASSERT_TRUE(pk.PKLWE);
  ASSERT_EQ(pk.PKLWE->Value.size(), 2u);
  // The product a·s and b are summed while still transformed. IMForm and INTT then bring e back to
  // plain coefficients so its size can be read.
  const lattice::ring::Ring& r = params.ParamsLWE().RingQ();
  const lattice::ring::Poly& b = pk.PKLWE->Value[0].Q;
  const lattice::ring::Poly& a = pk.PKLWE->Value[1].Q;
  ASSERT_EQ(b.N(), params.N());
  ASSERT_EQ(b.Level(), 0);
  lattice::ring::Poly e = r.NewPoly();
  r.MulCoeffsMontgomery(a, sk.SKLWE->Value.Q, e);
  r.Add(b, e, e);
  r.IMForm(e, e);
  r.INTT(e, e);
  const uint64_t q = params.QLWE();
  for (uint64_t c : e.Coeffs[0]) {
    // Centres each residue into a signed value: a residue above q/2 stands for c − q. For example,
    // q − 3 reads as −3 and must be within 20 of zero.
    const int64_t v = c > q / 2 ? static_cast<int64_t>(c) - static_cast<int64_t>(q) : static_cast<int64_t>(c);
    ASSERT_LE(std::llabs(v), 20);
  }
}

TEST(KeyGenerator, OneKeyObjectForBothRings) {
  const testing::KeySet& keys = gateKeys();
  const KeyGenerator kgen = NewKeyGenerator(keys.params);
  const SecretKey sk = kgen.GenSecretKey();
  ASSERT_TRUE(sk.SKLWE);
  // For these parameters both fields share one object, so the pointers match.
  EXPECT_EQ(sk.SKLWE.get(), sk.SKBR.get());

  auto [skPair, pk] = kgen.GenKeyPair();
  ASSERT_TRUE(skPair.SKLWE);
  EXPECT_EQ(skPair.SKLWE.get(), skPair.SKBR.get());
  // Each GenKeyPair call makes a new secret, so its object differs from the earlier GenSecretKey
  // result.
  EXPECT_NE(skPair.SKLWE.get(), sk.SKLWE.get());
  expectPublicKeyOf(keys.params, skPair, pk);
  // A public key made later for the same secret has fresh randomness, yet it must also give a
  // small error under that secret.
  expectPublicKeyOf(keys.params, skPair, kgen.GenPublicKey(skPair));
}

TEST(KeyGenerator, BootstrapKeysHaveFreshRandomnessAndTheSameTestPolynomials) {
  const testing::KeySet& keys = gateKeys();
  const std::shared_ptr<BootstrapKey> again = NewKeyGenerator(keys.params).GenBootstrapKey(keys.sk);
  const auto& k1 = memKeys(*keys.bsk);
  const auto& k2 = memKeys(*again);
  // These parameters give 1024 blind-rotation keys and 11 automorphism keys in each set.
  ASSERT_EQ(k1.BlindRotationKeys.size(), 1024u);
  ASSERT_EQ(k2.BlindRotationKeys.size(), 1024u);
  EXPECT_EQ(k1.AutomorphismKeys.size(), 11u);
  // The first and last keys of the two sets differ, which shows fresh randomness. The test
  // polynomials below depend on the parameters alone and must match field by field.
  EXPECT_FALSE(k1.BlindRotationKeys[0]->Equal(*k2.BlindRotationKeys[0]));
  EXPECT_FALSE(k1.BlindRotationKeys[1023]->Equal(*k2.BlindRotationKeys[1023]));

  const BootstrapKey& a = *keys.bsk;
  const BootstrapKey& b = *again;
  EXPECT_EQ(a.TestPolyAND, b.TestPolyAND);
  EXPECT_EQ(a.TestPolyOR, b.TestPolyOR);
  EXPECT_EQ(a.TestPolyXOR, b.TestPolyXOR);
  EXPECT_EQ(a.TestPolyNAND, b.TestPolyNAND);
  EXPECT_EQ(a.TestPolyNOR, b.TestPolyNOR);
  EXPECT_EQ(a.TestPolyXNOR, b.TestPolyXNOR);
  EXPECT_EQ(a.TestPolyID, b.TestPolyID);
  EXPECT_EQ(a.TestPolyMAJORITY, b.TestPolyMAJORITY);
  // The eight functions differ, so equal fields are not one polynomial eight times.
  EXPECT_NE(a.TestPolyAND, a.TestPolyOR);
  EXPECT_NE(a.TestPolyXOR, a.TestPolyXNOR);
}

}  // namespace
}  // namespace fhe
