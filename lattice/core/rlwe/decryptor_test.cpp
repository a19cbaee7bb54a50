/*
 * Tests the Decryptor's Horner evaluation against a reference that reduces every step. It covers
 * degrees on both sides of the eighth-step reduction, in both the NTT and coefficient domains. It
 * also checks that decryption runs at the smaller of the two levels, that an encryption of zero
 * decrypts to a small nonzero error, and that keys of the wrong ring degree stop the program.
 */
#include "lattice/core/rlwe/decryptor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/core/rlwe/encryptor.h"
#include "lattice/core/rlwe/encryptor_test.h"
#include "lattice/core/rlwe/key_generator.h"
#include "lattice/core/rlwe/plaintext.h"
#include "lattice/ring/uniform_sampler.h"
#include "lattice/utils/sampling/prng.h"

namespace lattice::rlwe {
namespace {

using testing::panicMessage;

class DecryptorTest : public ::testing::Test {
 protected:
  // The parameters and the key are built once and shared by every test in the suite.
  static void SetUpTestSuite() {
    params_ = std::make_shared<Parameters>(testing::chainParams(1));
    sk_ = NewKeyGenerator(*params_).GenSecretKeyNew();
  }
  static void TearDownTestSuite() {
    params_.reset();
    sk_.reset();
  }

  // A ciphertext of the given degree with uniform polynomials at level.
  static Ciphertext randomCiphertext(int degree, int level, bool ntt) {
    Ciphertext ct = NewCiphertext(*params_, degree, level);
    // The sampler works at the given level, so every word is below its row's modulus, as the
    // reference's plain arithmetic needs.
    ring::UniformSampler us =
        ring::NewUniformSampler(std::make_shared<sampling::ThreadSafePRNG>(), params_->RingQ().AtLevel(level));
    for (ring::Poly& p : ct.Value) us.Read(p);
    ct.MetaData->IsNTT = ntt;
    // Non-default scale and dimensions let the metadata equality check show that the whole record
    // was copied.
    ct.MetaData->Scale = params_->NewScale(1 << 30);
    ct.MetaData->LogDimensions = ring::Dimensions{0, 9};
    return ct;
  }

  // c0 + c1·s + ... + c_d·s^d with fully reduced transforms and Barrett products against
  // the plain key, every step reduced.
  static ring::Poly reference(const Ciphertext& ct, int level) {
    const ring::Ring r = params_->RingQ().AtLevel(level);
    ring::Poly s = r.NewPoly();
    s.CopyLvl(level, sk_->Value.Q);
    // The key's Q part is stored in Montgomery form. Taking it out lets the Barrett products give
    // plain modular products.
    r.IMForm(s, s);
    std::vector<ring::Poly> c;
    for (const ring::Poly& p : ct.Value) {
      ring::Poly q = r.NewPoly();
      q.CopyLvl(level, p);
      // Coefficient-form components get the fully reduced NTT, unlike the lazy transform in the
      // decryptor.
      if (!ct.MetaData->IsNTT) r.NTT(q, q);
      c.push_back(std::move(q));
    }
    // Horner's rule starts from the top component c_d.
    ring::Poly acc = c.back();
    for (int i = ct.Degree(); i > 0; --i) {
      r.MulCoeffsBarrett(acc, s, acc);
      r.Add(acc, c[static_cast<size_t>(i - 1)], acc);
    }
    // The result returns to coefficient form to match the decryptor's output domain.
    if (!ct.MetaData->IsNTT) r.INTT(acc, acc);
    return acc;
  }

  static inline std::shared_ptr<Parameters> params_;
  static inline std::shared_ptr<const SecretKey> sk_;
};

// Degrees 7 and 8 sit on either side of the eighth-step reduction; in coefficient form
// the lazily transformed components push the accumulator towards 6q between reductions.
TEST_F(DecryptorTest, HornerEvaluationMatchesTheReducedReference) {
  Decryptor dec = NewDecryptor(*params_, sk_);
  // 7 and 8 straddle the (i & 7) == 7 reduction step; 15 and 16 repeat that for the second group
  // of eight.
  for (int degree : {0, 1, 2, 6, 7, 8, 9, 15, 16}) {
    for (bool ntt : {true, false}) {
      SCOPED_TRACE("degree " + std::to_string(degree) + (ntt ? " ntt" : " coeff"));
      Ciphertext ct = randomCiphertext(degree, 2, ntt);
      Plaintext pt = NewPlaintext(*params_);
      dec.Decrypt(ct, pt);
      // The comparison is exact, so the decryptor's output must be fully reduced modulo each row's
      // modulus.
      EXPECT_TRUE(pt.Value().Equal(reference(ct, 2)));
      EXPECT_TRUE(pt.MetaData->Equal(*ct.MetaData));
      EXPECT_EQ(pt.Degree(), 0);
    }
  }
}

TEST_F(DecryptorTest, DecryptsAtTheSmallerLevel) {
  Decryptor dec = NewDecryptor(*params_, sk_);
  for (bool ntt : {true, false}) {
    SCOPED_TRACE(ntt ? "ntt" : "coeff");
    // A plaintext above the ciphertext's level is resized down to it.
    Ciphertext low = randomCiphertext(2, 1, ntt);
    // The plaintext has level 2 and the ciphertext level 1, so the plaintext is resized down.
    Plaintext high = NewPlaintext(*params_, 2);
    dec.Decrypt(low, high);
    EXPECT_EQ(high.Level(), 1);
    EXPECT_TRUE(high.Value().Equal(reference(low, 1)));

    // One below it limits the decryption to its own level.
    Ciphertext full = randomCiphertext(2, 2, ntt);
    // A level-0 plaintext caps decryption at level 0, although the ciphertext has level 2.
    Plaintext pt0 = NewPlaintext(*params_, 0);
    dec.Decrypt(full, pt0);
    EXPECT_EQ(pt0.Level(), 0);
    EXPECT_TRUE(pt0.Value().Equal(reference(full, 0)));
  }
}

TEST_F(DecryptorTest, DegreeZeroComesBackReduced) {
  Decryptor dec = NewDecryptor(*params_, sk_);
  Ciphertext ct = randomCiphertext(0, 2, false);
  Plaintext pt = NewPlaintext(*params_);
  dec.Decrypt(ct, pt);
  // In coefficient form, degree 0 is a lazy NTT, a full reduction and the inverse NTT, which must
  // give back the sampled words unchanged.
  EXPECT_TRUE(pt.Value().Equal(ct.Value[0]));
}

TEST_F(DecryptorTest, EncryptionOfZeroDecryptsToItsError) {
  const auto& sk = sk_;
  Encryptor enc = NewEncryptor(*params_, sk);
  Decryptor dec = NewDecryptor(*params_, sk);
  Ciphertext ct = NewCiphertext(*params_, 1);
  // The NTT flag carries over to the plaintext, which is why the test applies the inverse NTT
  // before measuring.
  ct.MetaData->IsNTT = true;
  ASSERT_FALSE(enc.EncryptZero(ct));
  Plaintext pt = NewPlaintext(*params_);
  dec.Decrypt(ct, pt);
  EXPECT_TRUE(pt.MetaData->IsNTT);
  const ring::Ring& r = params_->RingQ();
  r.INTT(pt.Value(), pt.Value());
  // The error's centred infinity norm must be nonzero and at most 19.
  const int64_t e = testing::centredInfNorm(r, pt.Value());
  EXPECT_GT(e, 0);
  EXPECT_LE(e, 19);
}

TEST_F(DecryptorTest, KeyOfAnotherRingDegreeStopsTheProgram) {
  const std::string want = "cannot NewDecryptor: secret_key ring degree does not match parameters ring degree";
  auto big = std::make_shared<SecretKey>();
  // A 2048-coefficient key against the suite's much smaller ring degree.
  big->Value.Q = ring::NewPoly(2048, 0);
  EXPECT_EQ(panicMessage([&] { NewDecryptor(*params_, big); }), want);
  // A key without rows counts as ring degree 0 and is refused with the same message.
  EXPECT_EQ(panicMessage([&] { NewDecryptor(*params_, std::make_shared<SecretKey>()); }), want);
}

}  // namespace
}  // namespace lattice::rlwe
