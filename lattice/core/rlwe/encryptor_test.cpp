/*
 * Tests the encryptor with two key sets built once per suite: gate, whose public-key encryptions
 * run without P, and chain, which has P and levels up to 2. Several checks decrypt or recompute c0
 * + c1·s and compare the centred noise with a bound. Other tests cover pair-ring encryptions of
 * zero, secret-key operands of degree 0 and 2, metadata and level adoption, returned error texts,
 * key-check panics and WithKey.
 */
#include "lattice/core/rlwe/encryptor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/core/rlwe/decryptor.h"
#include "lattice/core/rlwe/encryptor_test.h"
#include "lattice/core/rlwe/key_generator.h"
#include "lattice/core/rlwe/plaintext.h"
#include "lattice/ring/uniform_sampler.h"
#include "lattice/utils/sampling/prng.h"

namespace lattice::rlwe {
namespace {

using testing::centredInfNorm;
using testing::centredRowsInfNorm;
using testing::panicMessage;

// A key kind the encryptor does not know.
class otherKey final : public EncryptionKey {
  // Being neither SecretKey nor PublicKey, it makes setKey report a wrong kind.
  void isEncryptionKey() const override {}
};

Plaintext randomPlaintext(const Parameters& params, int level, bool ntt, bool montgomery) {
  Plaintext pt = NewPlaintext(params, level);
  // Every coefficient is uniform, so the domain flags set below label the value without making it
  // inconsistent.
  ring::NewUniformSampler(std::make_shared<sampling::ThreadSafePRNG>(), params.RingQ().AtLevel(level))
      .Read(pt.Value());
  pt.MetaData->IsNTT = ntt;
  pt.MetaData->IsMontgomery = montgomery;
  // A scale of 2^20 gives the tests a non-default value to see copied into the ciphertext.
  pt.MetaData->Scale = params.NewScale(1 << 20);
  return pt;
}

// The noise of ct around pt: Decrypt(ct) - pt, in plain coefficient form, centred.
int64_t noiseOf(const Parameters& params, const Decryptor& dec, const Ciphertext& ct, const Plaintext& pt) {
  Plaintext out = NewPlaintext(params);
  // out is made at the maximum level; the comparison runs at whatever level it has after Decrypt,
  // over pt's rows.
  dec.Decrypt(ct, out);
  const ring::Ring r = params.RingQ().AtLevel(out.Level());
  ring::Poly diff = r.NewPoly();
  r.Sub(out.Value(), pt.Value(), diff);
  // The difference is in ct's domain, so Montgomery form is removed first, then the NTT, before
  // centring.
  if (ct.MetaData->IsMontgomery) r.IMForm(diff, diff);
  if (ct.MetaData->IsNTT) r.INTT(diff, diff);
  return centredInfNorm(r, diff);
}

// Fresh public-key noise spreads like NoiseFreshPK; ten deviations are out of reach of
// chance over 1024 coefficients, while a missing division or a wrong key is far beyond.
int64_t publicKeyBound(const Parameters& params) { return static_cast<int64_t>(std::ceil(10 * params.NoiseFreshPK())); }
// Secret-key noise is one error draw, bounded by the distribution.
int64_t secretKeyBound(const Parameters& params) { return static_cast<int64_t>(std::floor(params.NoiseBound())); }

// One parameter set with a secret key and the public key generated from it.
struct KeySet {
  Parameters params;
  std::shared_ptr<SecretKey> sk;
  std::shared_ptr<PublicKey> pk;
};

class EncryptorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto make = [](Parameters p) {
      KeyGenerator kgen = NewKeyGenerator(p);
      auto sk = kgen.GenSecretKeyNew();
      auto pk = kgen.GenPublicKeyNew(*sk);
      // Kept behind raw pointers in static members so key generation runs once for all tests;
      // TearDownTestSuite frees them.
      return new KeySet{p, sk, pk};
    };
    gate_ = make(testing::gateParams());
    chain_ = make(testing::chainParams(2));
  }
  static void TearDownTestSuite() {
    delete gate_;
    delete chain_;
  }
  static KeySet* gate_;
  static KeySet* chain_;
};
KeySet* EncryptorTest::gate_ = nullptr;
KeySet* EncryptorTest::chain_ = nullptr;

TEST_F(EncryptorTest, RandomPlaintextsDecryptWithinTheNoiseBound) {
  struct Case {
    std::string name;
    KeySet* keys;
    bool publicKey;
    bool ntt;
    bool montgomery;
    int level;  // of the plaintext; the ciphertext starts at the maximum level
  };
  const std::vector<Case> cases = {
      {"gate sk coeff", gate_, false, false, false, 0},
      {"gate sk ntt", gate_, false, true, false, 0},
      {"gate pk coeff (no P)", gate_, true, false, false, 0},
      {"gate pk ntt (no P)", gate_, true, true, false, 0},
      {"gate pk ntt montgomery (no P)", gate_, true, true, true, 0},
      {"chain sk coeff", chain_, false, false, false, 2},
      {"chain sk ntt level 1", chain_, false, true, false, 1},
      {"chain sk ntt montgomery", chain_, false, true, true, 2},
      {"chain pk coeff (P)", chain_, true, false, false, 2},
      {"chain pk ntt level 1 (P)", chain_, true, true, false, 1},
      {"chain pk ntt montgomery level 0 (P)", chain_, true, true, true, 0},
  };
  // Each ciphertext starts at the maximum level with degree 1, so the level check shows Encrypt
  // cut it down to the plaintext's level.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parameters& params = c.keys->params;
    // Both branches convert to the base pointer type, so the conditional has one type.
    std::shared_ptr<const EncryptionKey> key = c.publicKey ? std::shared_ptr<const EncryptionKey>(c.keys->pk)
                                                           : std::shared_ptr<const EncryptionKey>(c.keys->sk);
    Encryptor enc = NewEncryptor(params, key);
    Decryptor dec = NewDecryptor(params, c.keys->sk);

    Plaintext pt = randomPlaintext(params, c.level, c.ntt, c.montgomery);
    Ciphertext ct = NewCiphertext(params, 1);
    ASSERT_FALSE(enc.Encrypt(pt, ct));
    EXPECT_EQ(ct.Level(), c.level);
    EXPECT_EQ(ct.MetaData->IsNTT, c.ntt);
    EXPECT_TRUE(ct.MetaData->Scale.Equal(pt.MetaData->Scale));

    const int64_t noise = noiseOf(params, dec, ct, pt);
    const int64_t bound = c.publicKey ? publicKeyBound(params) : secretKeyBound(params);
    // Zero noise would show that no error was added at all.
    EXPECT_GT(noise, 0);
    EXPECT_LE(noise, bound);
  }
}

// With P the public-key noise is divided by the first P modulus down to the rounding
// noise; without P it stays u·e + e0 + e1·s.
TEST_F(EncryptorTest, PublicKeyNoiseIsDividedOnlyWithP) {
  auto measure = [](KeySet* keys) {
    Encryptor enc = NewEncryptor(keys->params, keys->pk);
    Decryptor dec = NewDecryptor(keys->params, keys->sk);
    Plaintext pt = randomPlaintext(keys->params, 0, true, false);
    // Both sets are measured at level 0 in the NTT domain, so only P and the division differ.
    Ciphertext ct = NewCiphertext(keys->params, 1, 0);
    EXPECT_FALSE(enc.Encrypt(pt, ct));
    return noiseOf(keys->params, dec, ct, pt);
  };
  const int64_t withP = measure(chain_);
  const int64_t withoutP = measure(gate_);
  // sqrt(h/12) against sqrt(2h)·3.2: about thirty times apart.
  EXPECT_LT(withP * 5, withoutP);
}

TEST_F(EncryptorTest, EncryptionOfZeroOverThePairRing) {
  const Parameters& params = chain_->params;
  const SecretKey& sk = *chain_->sk;
  struct Case {
    std::string name;
    bool publicKey;
    bool ntt;
    bool montgomery;
    int levelQ, levelP;
  };
  const std::vector<Case> cases = {
      {"sk ntt montgomery", false, true, true, 2, 1},
      {"sk coeff", false, false, false, 2, 1},
      {"sk ntt without P part", false, true, false, 1, -1},
      {"pk ntt montgomery", true, true, true, 2, 1},
      {"pk coeff", true, false, false, 1, 0},
  };
  // h is the secret's Hamming weight. The undivided public-key noise u·e + e0 + e1·s sums about 2h
  // + 1 error-sized terms per coefficient, hence sqrt(2h + 1) below.
  const int h = params.XsHammingWeight();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<const EncryptionKey> key = c.publicKey ? std::shared_ptr<const EncryptionKey>(chain_->pk)
                                                           : std::shared_ptr<const EncryptionKey>(chain_->sk);
    Encryptor enc = NewEncryptor(params, key);
    auto md = std::make_shared<MetaData>();
    md->IsNTT = c.ntt;
    md->IsMontgomery = c.montgomery;
    // Two polynomials at (levelQ, levelP). levelP -1 allocates no P part, which the "without P
    // part" case checks at the end.
    Element<ringqp::Poly> el(md, NewVectorQP(params, 2, c.levelQ, c.levelP));
    ASSERT_FALSE(enc.EncryptZero(el));

    // c0 + c1·s, brought to plain coefficients.
    const ringqp::Ring r = params.RingQP().AtLevel(c.levelQ, c.levelP);
    ringqp::Poly t = el.Value[0].CopyNew();
    ringqp::Poly c1 = el.Value[1].CopyNew();
    // The product with s is taken in the NTT domain, so coefficient-form results are moved there
    // first.
    if (!c.ntt) r.NTT(c1, c1);
    if (!c.ntt) r.NTT(t, t);
    // The key is in Montgomery form, so this Montgomery product adds the plain c1·s to c0.
    r.MulCoeffsMontgomeryThenAdd(c1, sk.Value, t);
    r.INTT(t, t);
    if (c.montgomery) r.IMForm(t, t);

    const int64_t bound = c.publicKey ? static_cast<int64_t>(10 * std::sqrt(2.0 * h + 1) * params.NoiseFreshSK())
                                      : secretKeyBound(params);
    const int64_t nQ = centredRowsInfNorm(params.Q(), t.Q, c.levelQ);
    EXPECT_GT(nQ, 0);
    EXPECT_LE(nQ, bound);
    if (c.levelP >= 0) {
      // The same small integer in every P row as in the Q rows.
      const int64_t nP = centredRowsInfNorm(params.P(), t.P, c.levelP);
      EXPECT_EQ(nP, nQ);
      // Each row-0 residue is centred: a value above half its modulus stands for a negative, e.g.
      // q0 - 3 is -3. The Q and P rows must give the same integer, as basis extension of the small
      // error makes them.
      for (size_t j = 0; j < t.Q.Coeffs[0].size(); ++j) {
        const uint64_t q0 = params.Q()[0], p0 = params.P()[0];
        const uint64_t a = t.Q.Coeffs[0][j], b = t.P.Coeffs[0][j];
        const int64_t x = a > q0 / 2 ? -static_cast<int64_t>(q0 - a) : static_cast<int64_t>(a);
        const int64_t y = b > p0 / 2 ? -static_cast<int64_t>(p0 - b) : static_cast<int64_t>(b);
        ASSERT_EQ(x, y) << "coefficient " << j;
      }
    } else {
      // With levelP -1, the element never had P rows to write.
      EXPECT_TRUE(el.Value[0].P.Coeffs.empty());
    }
  }
}

TEST_F(EncryptorTest, SecretKeyDegreesOtherThanOne) {
  const Parameters& params = gate_->params;
  Encryptor enc = NewEncryptor(params, gate_->sk);
  Decryptor dec = NewDecryptor(params, gate_->sk);

  // Degree 0: c0 = -a·s + e for an a that is not kept, so c0 alone looks uniform.
  Ciphertext ct0 = NewCiphertext(params, 0);
  ASSERT_FALSE(enc.EncryptZero(ct0));
  // Without its a, c0 = -a·s + e is spread over the whole modulus, so its centred norm far exceeds
  // 2^20.
  EXPECT_GT(centredInfNorm(params.RingQ(), ct0.Value[0]), 1 << 20);

  // Degree 2: c0 is written under a fresh a that is not kept; c1 and c2 are left alone.
  Ciphertext ct2 = NewCiphertext(params, 2);
  // Markers 7 and 9 show any write to c1 or c2; row 0 of each is checked.
  for (auto& row : ct2.Value[1].Coeffs) row.assign(row.size(), 7);
  for (auto& row : ct2.Value[2].Coeffs) row.assign(row.size(), 9);
  ASSERT_FALSE(enc.EncryptZero(ct2));
  for (uint64_t x : ct2.Value[1].Coeffs[0]) ASSERT_EQ(x, 7u);
  for (uint64_t x : ct2.Value[2].Coeffs[0]) ASSERT_EQ(x, 9u);
  EXPECT_GT(centredInfNorm(params.RingQ(), ct2.Value[0]), 1 << 20);
}

TEST_F(EncryptorTest, EncryptAdoptsThePlaintextDomainAndLevel) {
  const Parameters& params = chain_->params;
  Encryptor enc = NewEncryptor(params, chain_->sk);
  Decryptor dec = NewDecryptor(params, chain_->sk);

  // An NTT plaintext at level 0 into a coefficient-form ciphertext at level 2.
  Plaintext pt = randomPlaintext(params, 0, true, false);
  // A non-default LogDimensions makes the full metadata comparison below cover one more field.
  pt.MetaData->LogDimensions = ring::Dimensions{1, 3};
  Ciphertext ct = NewCiphertext(params, 1, 2);
  ct.MetaData->IsNTT = false;
  ASSERT_FALSE(enc.Encrypt(pt, ct));
  EXPECT_EQ(ct.Level(), 0);
  EXPECT_EQ(ct.Value[1].Level(), 0);
  // The ciphertext started in coefficient form and took the plaintext's NTT flag.
  EXPECT_TRUE(ct.MetaData->IsNTT);
  EXPECT_TRUE(ct.MetaData->Equal(*pt.MetaData));
  EXPECT_LE(noiseOf(params, dec, ct, pt), secretKeyBound(params));

  // Without a plaintext Encrypt is EncryptZero: the ciphertext keeps its metadata.
  Ciphertext z = NewCiphertext(params, 1, 1);
  // Scale 3 shows that Encrypt with a null plaintext keeps the ciphertext's metadata.
  z.MetaData->Scale = params.NewScale(3);
  ASSERT_FALSE(enc.Encrypt(nullptr, z));
  EXPECT_EQ(z.Level(), 1);
  EXPECT_TRUE(z.MetaData->Scale.Equal(params.NewScale(3)));
  Plaintext zero = NewPlaintext(params, 1);
  // The zero plaintext takes z's domain, so noiseOf subtracts it consistently.
  zero.MetaData->IsNTT = z.MetaData->IsNTT;
  EXPECT_LE(noiseOf(params, dec, z, zero), secretKeyBound(params));
}

TEST_F(EncryptorTest, ErrorValues) {
  const Parameters& params = chain_->params;
  Encryptor keyless = NewEncryptor(params);
  Ciphertext ct = NewCiphertext(params, 1);
  Plaintext pt = NewPlaintext(params);
  // A single-polynomial pair element: fine for the keyless and plaintext cases, too short for
  // public-key encryption.
  Element<ringqp::Poly> el(std::make_shared<MetaData>(), NewVectorQP(params, 1, 2, 1));

  struct Case {
    std::string name;
    std::function<Error()> run;
    std::string want;
  };
  Encryptor pkEnc = NewEncryptor(params, chain_->pk);
  Encryptor pkEncNoP = NewEncryptor(gate_->params, gate_->pk);
  Encryptor skEnc = NewEncryptor(params, chain_->sk);
  const std::vector<Case> cases = {
      {"keyless EncryptZero", [&] { return keyless.EncryptZero(ct); },
       "cannot encrypt: Encryptor has no encryption key"},
      {"keyless Encrypt", [&] { return keyless.Encrypt(pt, ct); },
       "cannot Encrypt: cannot encrypt: Encryptor has no encryption key"},
      {"keyless EncryptZero over QP", [&] { return keyless.EncryptZero(el); },
       "cannot encrypt: Encryptor has no encryption key"},
      {"plaintext into a pair element", [&] { return skEnc.Encrypt(pt, el); },
       "cannot Encrypt: input ciphertext type rlwe.Element[ringqp.Poly] is not supported"},
      {"pk into a one-polynomial pair element", [&] { return pkEnc.EncryptZero(el); },
       "invalid input: must be Element[ring.Poly] or Element[ringqp.Poly] but is rlwe.Element[ringqp.Poly]"},
      {"pk with P into a degree-0 ciphertext",
       [&] {
         Ciphertext c = NewCiphertext(params, 0);
         return pkEnc.EncryptZero(c);
       },
       "invalid input: must be Element[ring.Poly] or Element[ringqp.Poly] but is rlwe.Element[ring.Poly]"},
      {"pk without P into a degree-0 ciphertext",
       [&] {
         Ciphertext c = NewCiphertext(gate_->params, 0);
         return pkEncNoP.EncryptZero(c);
       },
       "invalid input: must be Element[ring.Poly] or Element[ringqp.Poly] but is rlwe.Element[ring.Poly]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error e = c.run();
    // A set Error converts to true; an empty one means success.
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Message(), c.want);
  }
}

TEST_F(EncryptorTest, KeyChecksStopTheProgram) {
  const Parameters& params = gate_->params;  // LogN 10
  auto bigSk = std::make_shared<SecretKey>();
  // Degree 2048 against the gate parameters' 1024 fails the ring degree check.
  bigSk->Value.Q = ring::NewPoly(2048, 0);
  auto bigPk = std::make_shared<PublicKey>();
  bigPk->Value.push_back(ringqp::Poly(ring::NewPoly(2048, 0), ring::Poly()));
  bigPk->Value.push_back(ringqp::Poly(ring::NewPoly(2048, 0), ring::Poly()));
  auto other = std::make_shared<otherKey>();
  Encryptor enc = NewEncryptor(params);

  EXPECT_EQ(panicMessage([&] { NewEncryptor(params, bigSk); }),
            "key is not correct: sk ring degree does not match params ring degree");
  EXPECT_EQ(panicMessage([&] { NewEncryptor(params, bigPk); }),
            "key is not correct: pk ring degree does not match params ring degree");
  EXPECT_EQ(panicMessage([&] { enc.WithKey(bigSk); }), "cannot WithKey: sk ring degree does not match params ring degree");
  EXPECT_EQ(panicMessage([&] { enc.WithKey(bigPk); }), "cannot WithKey: pk ring degree does not match params ring degree");

  const std::string kind = panicMessage([&] { NewEncryptor(params, other); });
  // rfind(prefix, 0) == 0 is a prefix test; the rest of the demangled name is only required to
  // contain "otherKey".
  EXPECT_EQ(kind.rfind("key must be either *rlwe.PublicKey, *rlwe.SecretKey or nil but have *", 0), 0u) << kind;
  EXPECT_NE(kind.find("otherKey"), std::string::npos) << kind;
  const std::string kind2 = panicMessage([&] { enc.WithKey(other); });
  EXPECT_EQ(kind2.rfind("invalid key type, want *rlwe.SecretKey, *rlwe.PublicKey or nil but have *", 0), 0u) << kind2;
}

TEST_F(EncryptorTest, WithKeyKeepsOrReplacesTheKey) {
  const Parameters& params = gate_->params;
  Encryptor enc = NewEncryptor(params, gate_->sk);
  // WithKey() and WithKey(nullptr) both copy the same shared pointer, so the keys compare equal.
  EXPECT_EQ(enc.WithKey().Key(), enc.Key());
  EXPECT_EQ(enc.WithKey(nullptr).Key(), enc.Key());

  Encryptor pkEnc = enc.WithKey(gate_->pk);
  EXPECT_EQ(pkEnc.Key().get(), gate_->pk.get());
  EXPECT_EQ(enc.Key().get(), gate_->sk.get());  // the source is unchanged

  Encryptor keyless = NewEncryptor(params);
  Ciphertext ct = NewCiphertext(params, 1);
  // A keyless copy still fails EncryptZero with the missing-key error; installing a key through
  // WithKey lets it succeed.
  EXPECT_TRUE(keyless.WithKey().EncryptZero(ct));
  EXPECT_FALSE(keyless.WithKey(gate_->sk).EncryptZero(ct));
}

}  // namespace
}  // namespace lattice::rlwe
