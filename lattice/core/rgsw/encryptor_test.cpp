#include "lattice/core/rgsw/encryptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lattice/core/rgsw/rgsw_test_fixture.h"
#include "lattice/ring/subring_operations.h"
#include "lattice/utils/panic_text_test.h"

namespace lattice::rgsw::testing {
namespace {

struct Shape {
  std::string name;
  std::function<rlwe::Parameters()> params;
  int levelQ;
  int levelP;
  int w;
};

std::vector<Shape> shapes() {
  return {
      {"Gate", gateParams, 0, -1, 7},
      // Rows of 5 and 3 digits.
      {"UnequalModuliNoP", [] { return genParams(10, {30, 20}, {}); }, 1, -1, 7},
      {"OneP", [] { return genParams(10, {45, 35}, {40}); }, 1, 0, 10},
      {"TwoP", [] { return genParams(10, {45, 35, 35}, {40, 40}); }, 2, 1, 0},
  };
}

uint64_t mulMod(uint64_t a, uint64_t b, uint64_t q) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % q);
}

// For entry [i][j] of gadget ciphertext k of ct, the largest |e| of
//   c0 + c1·s - m·g(i, j)      (k = 0)
//   c0 + c1·s - m·g(i, j)·s    (k = 1)
// over every Q and P row, g(i, j) = P·2^(w·j) on the Q rows of digit i and 0 elsewhere;
// -1 when two rows disagree on a coefficient (e is one small integer in every row). mM is
// m in NTT and Montgomery form, null for m = 0.
int64_t entryNoise(const KeyContext& kc, const Ciphertext& ct, int k, int i, int j, const ring::Poly* mM) {
  const int levelQ = ct.LevelQ();
  const int levelP = ct.LevelP();
  const int w = ct.Value[0].BaseTwoDecomposition;
  const rlwe::VectorQP& entry = ct.Value[k].Value[i][j];
  const int group = std::max(levelP, 0) + 1;
  const size_t n = static_cast<size_t>(kc.params.N());
  std::vector<uint64_t> t(n), g(n);
  std::vector<int64_t> first(n);
  int64_t worst = 0;
  bool firstRow = true;

  auto check = [&](const ring::SubRing& s) {
    ring::IMForm(s, t, t);
    s.INTT(t, t);
    const uint64_t q = s.Modulus;
    for (size_t x = 0; x < n; ++x) {
      const int64_t v = t[x] > q / 2 ? -static_cast<int64_t>(q - t[x]) : static_cast<int64_t>(t[x]);
      if (!firstRow && first[x] != v) worst = -1;
      first[x] = v;
      if (worst >= 0) worst = std::max(worst, v < 0 ? -v : v);
    }
    firstRow = false;
  };

  for (int u = 0; u <= levelQ; ++u) {
    const ring::SubRing& s = *kc.params.RingQ().SubRings()[u];
    const ring::RowIn sk = kc.sk->Value.Q.Coeffs[u];
    std::copy(entry[0].Q.Coeffs[u].begin(), entry[0].Q.Coeffs[u].end(), t.begin());
    ring::MulCoeffsMontgomeryThenAdd(s, entry[1].Q.Coeffs[u], sk, t);
    if (mM && u / group == i) {
      uint64_t f = 1;
      for (int p = 0; p <= levelP; ++p) f = mulMod(f, kc.params.P()[p], s.Modulus);
      for (int b = 0; b < j; ++b) f = mulMod(f, uint64_t{1} << w, s.Modulus);
      for (size_t x = 0; x < n; ++x) g[x] = mulMod(mM->Coeffs[u][x], f, s.Modulus);
      if (k == 1) ring::MulCoeffsMontgomery(s, g, sk, g);
      ring::Sub(s, t, g, t);
    }
    check(s);
  }
  for (int u = 0; u <= levelP; ++u) {
    const ring::SubRing& s = *kc.params.RingP()->SubRings()[u];
    std::copy(entry[0].P.Coeffs[u].begin(), entry[0].P.Coeffs[u].end(), t.begin());
    ring::MulCoeffsMontgomeryThenAdd(s, entry[1].P.Coeffs[u], kc.sk->Value.P.Coeffs[u], t);
    check(s);
  }
  return worst;
}

enum class Form { Absent, Coefficient, CoefficientMontgomery, NTT, NTTMontgomery };

// Every entry of both halves is a fresh encryption of zero plus m times its gadget factor
// on the right polynomial, whatever the form in which m is given.
TEST(Encryptor, EveryEntryCarriesTheGadgetMultiple) {
  const std::vector<std::pair<Form, std::string>> forms = {
      {Form::Absent, "absent"},
      {Form::Coefficient, "coefficient"},
      {Form::CoefficientMontgomery, "coefficient, Montgomery"},
      {Form::NTT, "NTT"},
      {Form::NTTMontgomery, "NTT, Montgomery"},
  };
  for (const Shape& sh : shapes()) {
    KeyContext kc(sh.params());
    const ring::Ring rQ = kc.params.RingQ().AtLevel(sh.levelQ);
    const ring::Poly m = uniformPoly(rQ, 3);
    ring::Poly mM = rQ.NewPoly();
    rQ.NTT(m, mM);
    rQ.MForm(mM, mM);
    const int64_t bound = static_cast<int64_t>(kc.params.NoiseBound());

    for (const auto& [form, formName] : forms) {
      SCOPED_TRACE(sh.name + ", plaintext " + formName);
      std::optional<rlwe::Plaintext> pt;
      if (form != Form::Absent) {
        pt.emplace(rlwe::NewPlaintext(kc.params, sh.levelQ));
        ring::Poly& v = pt->Value();
        pt->MetaData->IsNTT = form == Form::NTT || form == Form::NTTMontgomery;
        pt->MetaData->IsMontgomery = form == Form::CoefficientMontgomery || form == Form::NTTMontgomery;
        switch (form) {
          case Form::Coefficient:
            v.Copy(m);
            break;
          case Form::CoefficientMontgomery:
            rQ.MForm(m, v);
            break;
          case Form::NTT:
            rQ.NTT(m, v);
            break;
          default:
            v.Copy(mM);
        }
      }
      Ciphertext ct = NewCiphertext(kc.params, sh.levelQ, sh.levelP, sh.w);
      ASSERT_FALSE(kc.enc->Encrypt(pt ? &*pt : nullptr, ct));
      const std::vector<int> digits = ct.Value[0].BaseTwoDecompositionVectorSize();
      for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < static_cast<int>(digits.size()); ++i) {
          for (int j = 0; j < digits[i]; ++j) {
            const int64_t e = entryNoise(kc, ct, k, i, j, pt ? &mM : nullptr);
            EXPECT_GE(e, 0) << "entry " << k << "[" << i << "][" << j << "]: rows disagree";
            EXPECT_LE(e, bound) << "entry " << k << "[" << i << "][" << j << "]";
            if (sh.levelP < 0) {
              EXPECT_TRUE(ct.Value[k].Value[i][j][0].P.Coeffs.empty());
            }
          }
        }
      }
      // Independent encryptions: no two entries share their uniform half.
      EXPECT_NE(ct.Value[0].Value[0][0][1], ct.Value[1].Value[0][0][1]);
    }
  }
}

TEST(Encryptor, KeylessEncryptionFails) {
  const rlwe::Parameters params = gateParams();
  Encryptor enc = rgsw::NewEncryptor(params);
  Ciphertext ct = NewCiphertext(params, 0, -1, 7);
  const Ciphertext zero = ct.CopyNew();
  rlwe::Plaintext pt = rlwe::NewPlaintext(params);
  EXPECT_EQ(enc.EncryptZero(ct).Message(), "cannot encrypt: Encryptor has no encryption key");
  EXPECT_EQ(enc.Encrypt(pt, ct).Message(), "cannot encrypt: Encryptor has no encryption key");
  EXPECT_TRUE(ct.Equal(zero));
}

// A key without rows (default or moved from) is refused where the encryptor takes a key,
// by the RLWE encryptor's degree check.
TEST(Encryptor, AKeyWithoutRowsIsRefused) {
  const rlwe::Parameters params = gateParams();
  const auto rowless = std::make_shared<const rlwe::SecretKey>();
  const std::string degree = "sk ring degree does not match params ring degree";
  EXPECT_EQ(PanicText([&] { (void)rgsw::NewEncryptor(params, rowless); }), "key is not correct: " + degree);
  EXPECT_EQ(PanicText([&] { (void)rgsw::NewEncryptor(params).WithKey(rowless); }), "cannot WithKey: " + degree);
}

// RLWE operands go to the embedded RLWE encryptor.
TEST(Encryptor, RLWEOperandsKeepTheirBehaviour) {
  KeyContext kc(gateParams());
  const ring::Ring rQ = kc.params.RingQ();
  const ring::Poly m = uniformPoly(rQ, 4);
  rlwe::Plaintext pt = rlwe::NewPlaintext(kc.params);
  pt.MetaData->IsNTT = true;
  rQ.NTT(m, pt.Value());
  rlwe::Ciphertext ct = rlwe::NewCiphertext(kc.params, 1);
  ASSERT_FALSE(kc.enc->Encrypt(pt, ct));
  EXPECT_LE(kc.noise(ct, 0, m), mpz_class(static_cast<long>(kc.params.NoiseBound())));
}

}  // namespace
}  // namespace lattice::rgsw::testing
