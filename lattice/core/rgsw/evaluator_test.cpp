#include "lattice/core/rgsw/evaluator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lattice/core/rgsw/prepared_ciphertext.h"
#include "lattice/core/rgsw/rgsw_test_fixture.h"
#include "lattice/ring/cpu_features.h"
#include "lattice/utils/panic_text_test.h"

namespace lattice::rgsw::testing {

struct ExternalProductKernels {
  // The single-P kernel into opOut's polynomials, without mod-down (no P only).
  static void singleP(const Evaluator& ev, const rlwe::Element<ring::Poly>& op0, const Ciphertext& op1,
                      rlwe::Element<ring::Poly>& opOut) {
    Evaluator::accumulator acc;
    acc.Q[0] = &opOut.Value[0];
    acc.Q[1] = &opOut.Value[1];
    ev.externalProductInPlaceSinglePAndBitDecomp(op0, op1, acc);
  }
};

namespace {

struct KernelCase {
  std::string name;
  std::function<rlwe::Parameters()> params;
  int levelQ;
  int levelP;
  int w;
};

// Every kernel, with and without base-2 digits, at full and partial levels.
std::vector<KernelCase> kernelCases() {
  auto threeQ30 = [] { return genParams(10, {30, 30, 30}, {}); };
  auto oneP = [] { return genParams(10, {45, 35, 35}, {50}); };
  auto twoP = [] { return genParams(10, {45, 35, 35}, {40, 40}); };
  auto threeP = [] { return genParams(10, {40, 40, 40, 40}, {45, 45, 45}); };
  return {
      {"Bit32W7", gateParams, 0, -1, 7},
      // The moduli have 31 bits and a rounded log of 30: four digits of 8 bits cover them,
      // three of 10 would not.
      {"NoPW8", threeQ30, 2, -1, 8},
      {"NoPW8PartialLevel", threeQ30, 1, -1, 8},
      {"OnePW0", oneP, 2, 0, 0},
      {"OnePW12", oneP, 2, 0, 12},
      {"OnePW12PartialLevel", oneP, 1, 0, 12},
      {"TwoP", twoP, 2, 1, 0},
      {"ThreePPartialLevel", threeP, 3, 2, 0},
  };
}

// Rows 0..level of a and b.
void expectRowsEqual(const ring::Poly& a, const ring::Poly& b, int level, const std::string& what) {
  for (int i = 0; i <= level; ++i) {
    ASSERT_EQ(a.Coeffs[static_cast<size_t>(i)], b.Coeffs[static_cast<size_t>(i)]) << what << " row " << i;
  }
}

// RLWE(m) ⊡ RGSW(X^k) decrypts to m·X^k; op0 as output gives the same ciphertext.
TEST(ExternalProduct, DecryptsToProductWithMonomial) {
  for (const KernelCase& c : kernelCases()) {
    SCOPED_TRACE(c.name);
    KeyContext kc(c.params());
    const ring::Ring rQ = kc.params.RingQ().AtLevel(c.levelQ);
    const int k = kc.params.N() - 3;  // wraps around: the sign flips
    const ring::Poly m = uniformPoly(rQ, 11);
    const rlwe::Ciphertext op0 = kc.encrypt(c.levelQ, m);
    const Ciphertext rgsw = kc.encryptRGSW(c.levelQ, c.levelP, c.w, monomial(rQ, k));

    Evaluator ev = rgsw::NewEvaluator(kc.params);
    rlwe::Ciphertext out = rlwe::NewCiphertext(kc.params, 1, c.levelQ);
    ev.ExternalProduct(op0, rgsw, out);

    ring::Poly want = rQ.NewPoly();
    rQ.MultByMonomial(m, k, want);
    // Far below every Q (the smallest is 2^27); a wrong digit or sum gives noise of the
    // size of Q.
    EXPECT_LT(kc.noise(out, c.levelQ, want), mpz_class(1) << 20);

    rlwe::Ciphertext inPlace = op0.CopyNew();
    ev.ExternalProduct(inPlace, rgsw, inPlace);
    expectRowsEqual(inPlace.Value[0], out.Value[0], c.levelQ, "c0");
    expectRowsEqual(inPlace.Value[1], out.Value[1], c.levelQ, "c1");
  }
}

// By a noiseless RGSW ciphertext of m' the product is exactly op0 · m', for any op0:
// every digit must be taken whole and every sum reduced correctly.
TEST(ExternalProduct, ExactByNoiselessCiphertext) {
  auto q29 = [] {
    rlwe::ParametersLiteral lit;
    lit.LogN = 10;
    lit.Q = std::vector<uint64_t>{536856577};  // the largest NTT prime below 2^29 for N = 1024
    lit.NTTFlag = true;
    return mustParams(lit);
  };
  std::vector<KernelCase> cases = kernelCases();
  cases.push_back({"Bit32W0WholeResidue", gateParams, 0, -1, 0});
  cases.push_back({"Bit32W1", gateParams, 0, -1, 1});
  cases.push_back({"Bit32W27OneDigit", gateParams, 0, -1, 27});
  cases.push_back({"Bit32W40", gateParams, 0, -1, 40});
  // 58 terms near 6q^2 ≈ 6·2^58 each: the sums must be reduced on the way.
  cases.push_back({"Bit32Modulus29BitsW1", q29, 0, -1, 1});
  cases.push_back({"NoPW0WholeResidue", [] { return genParams(10, {30, 30, 30}, {}); }, 2, -1, 0});
  for (const KernelCase& c : cases) {
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(c.name + (inPlace ? " in place" : ""));
      const rlwe::Parameters params = c.params();
      const ring::Ring rQ = params.RingQ().AtLevel(c.levelQ);
      const ring::Poly mp = uniformPoly(rQ, 21);
      const Ciphertext rgsw = trivialCiphertext(params, c.levelQ, c.levelP, c.w, mp);

      // op0 at the maximum level: rows above levelQ stay as they were.
      rlwe::Ciphertext op0 = rlwe::NewCiphertext(params, 1);
      op0.MetaData->IsNTT = true;
      op0.Value[0] = uniformPoly(params.RingQ(), 31);
      op0.Value[1] = uniformPoly(params.RingQ(), 32);
      rlwe::Ciphertext out = op0.CopyNew();
      if (!inPlace) {
        out.Value[0] = uniformPoly(params.RingQ(), 41);
        out.Value[1] = uniformPoly(params.RingQ(), 42);
      }
      const rlwe::Ciphertext before = out.CopyNew();

      Evaluator ev = rgsw::NewEvaluator(params);
      ev.ExternalProduct(inPlace ? out : op0, rgsw, out);

      ring::Poly mM = rQ.NewPoly();
      rQ.NTT(mp, mM);
      rQ.MForm(mM, mM);
      for (int p = 0; p < 2; ++p) {
        ring::Poly want = rQ.NewPoly();
        rQ.MulCoeffsMontgomery(op0.Value[p], mM, want);
        expectRowsEqual(out.Value[p], want, c.levelQ, "product");
        for (int i = c.levelQ + 1; i <= params.MaxLevelQ(); ++i) {
          EXPECT_EQ(out.Value[p].Coeffs[i], before.Value[p].Coeffs[i]) << "row above the level changed";
        }
      }
      EXPECT_TRUE(out.MetaData->Equal(*before.MetaData));
    }
  }
}

// The gate shape always takes the 32-bit kernel, which must give the words of the
// single-P kernel.
TEST(ExternalProduct, Bit32KernelEqualsSinglePKernel) {
  KeyContext kc(gateParams());
  const ring::Ring rQ = kc.params.RingQ().AtLevel(0);
  const rlwe::Ciphertext op0 = kc.encrypt(0, uniformPoly(rQ, 5));
  Evaluator ev = rgsw::NewEvaluator(kc.params);
  for (int w : {7, 0, 1}) {
    SCOPED_TRACE(w);
    const Ciphertext rgsw = kc.encryptRGSW(0, -1, w, uniformPoly(rQ, 6));
    rlwe::Ciphertext viaDispatch = rlwe::NewCiphertext(kc.params, 1, 0);
    rlwe::Ciphertext viaSingleP = rlwe::NewCiphertext(kc.params, 1, 0);
    ev.ExternalProduct(op0, rgsw, viaDispatch);
    ExternalProductKernels::singleP(ev, op0, rgsw, viaSingleP);
    EXPECT_EQ(viaDispatch.Value[0], viaSingleP.Value[0]);
    EXPECT_EQ(viaDispatch.Value[1], viaSingleP.Value[1]);
  }
}

// A gate-shape key with uniform entries.
Ciphertext uniformKey(const rlwe::Parameters& params, int w, uint64_t seed) {
  Ciphertext ct = NewCiphertext(params, 0, -1, w);
  for (rlwe::GadgetCiphertext& g : ct.Value) {
    for (rlwe::VectorQP& e : g.Value[0]) {
      for (ringqp::Poly& p : e) p.Q = uniformPoly(params.RingQ(), seed++);
    }
  }
  return ct;
}

rlwe::Parameters q29Params() {
  rlwe::ParametersLiteral lit;
  lit.LogN = 10;
  lit.Q = std::vector<uint64_t>{536856577};
  lit.NTTFlag = true;
  return mustParams(lit);
}

// The prepared key gives the words of the 64-bit entries, into another output and in
// place, over passes of any length (sums reduced on the way), on every CPU level.
TEST(ExternalProduct, PreparedKeyGivesTheWordsOfTheEntries) {
  struct Case {
    std::string name;
    std::function<rlwe::Parameters()> params;
    int w;
    bool folds;  // for its modulus: every digit count folds and the sums stay below 2^32·q
  };
  const std::vector<Case> cases = {
      {"GateW7", gateParams, 7, true},
      {"GateW0", gateParams, 0, false},  // no base-2 digits
      {"GateW27", gateParams, 27, false},  // one digit, but a word below 2q may need two
      {"Modulus29BitsW30", q29Params, 30, true},  // one digit: no transform at all
      {"GateW3ManyDigits", gateParams, 3, false},
      {"Modulus29BitsW1", q29Params, 1, false},
      {"Modulus29BitsW7", q29Params, 7, false},  // ten terms: sums may pass 2^32·q
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const rlwe::Parameters params = c.params();
    const uint64_t q = params.RingQ().SubRings()[0]->Modulus;
    const Ciphertext plain = uniformKey(params, c.w, 50);
    const PreparedCiphertext forms[] = {PreparedCiphertext::From(plain), PreparedCiphertext::From(plain, q)};
    EXPECT_FALSE(forms[0].Folded());
    EXPECT_EQ(forms[1].Folded(), c.folds);
    rlwe::Ciphertext op0 = rlwe::NewCiphertext(params, 1);
    op0.MetaData->IsNTT = true;
    op0.Value[0] = uniformPoly(params.RingQ(), 61);
    op0.Value[1] = uniformPoly(params.RingQ(), 62);
    // The same residues in words up to 2^32 and beyond, which a folded product reduces
    // before taking them as terms.
    rlwe::Ciphertext wide = op0.CopyNew();
    for (size_t i = 0; i < wide.Value[0].Coeffs[0].size(); ++i) {
      wide.Value[0].Coeffs[0][i] += q * (i % 3);
      wide.Value[1].Coeffs[0][i] += q * (i % 2 == 0 ? 0 : uint64_t{1} << 33);
    }
    Evaluator ev = rgsw::NewEvaluator(params);
    rlwe::Ciphertext want = rlwe::NewCiphertext(params, 1);
    ev.ExternalProduct(op0, plain, want);
    for (const PreparedCiphertext& prepared : forms) {
      ASSERT_TRUE(prepared.Packed());
      for (ring::CPULevel level : {ring::CPULevel::AVX512IFMA, ring::CPULevel::AVX2, ring::CPULevel::Scalar}) {
        ring::ScopedCPULevelCap cap(level);
        rlwe::Ciphertext got = rlwe::NewCiphertext(params, 1);
        ev.ExternalProduct(op0, prepared, got);
        EXPECT_EQ(got.Value[0], want.Value[0]);
        EXPECT_EQ(got.Value[1], want.Value[1]);
        rlwe::Ciphertext inPlace = op0.CopyNew();
        ev.ExternalProduct(inPlace, prepared, inPlace);
        EXPECT_EQ(inPlace.Value[0], want.Value[0]);
        EXPECT_EQ(inPlace.Value[1], want.Value[1]);
        // Asking memory for a next key's block changes no word.
        rlwe::Ciphertext withNext = op0.CopyNew();
        ev.ExternalProduct(withNext, prepared, withNext, &forms[1]);
        EXPECT_EQ(withNext.Value[0], want.Value[0]);
        EXPECT_EQ(withNext.Value[1], want.Value[1]);
        if (prepared.Folded()) {
          rlwe::Ciphertext fromWide = wide.CopyNew();
          ev.ExternalProduct(fromWide, prepared, fromWide);
          EXPECT_EQ(fromWide.Value[0], want.Value[0]);
          EXPECT_EQ(fromWide.Value[1], want.Value[1]);
        }
      }
    }
    // The single-P kernel on the same entries: the 32-bit sums are exact.
    rlwe::Ciphertext viaSingleP = rlwe::NewCiphertext(params, 1);
    ExternalProductKernels::singleP(ev, op0, plain, viaSingleP);
    EXPECT_EQ(viaSingleP.Value[0], want.Value[0]);
  }
}

// A prepared form is a value of its own: rows of the ciphertext changed afterwards, in
// place or replaced, leave it the product of the old rows. A prepared form of another
// shape is the ciphertext's deep copy and behaves alike.
TEST(ExternalProduct, PreparedKeyIsNotChangedByItsCiphertext) {
  struct Case {
    std::string name;
    std::function<rlwe::Parameters()> params;
    int levelP;
  };
  const std::vector<Case> cases = {{"Gate", gateParams, -1}, {"OneP", [] { return genParams(10, {40}, {40}); }, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyContext kc(c.params());
    const rlwe::Parameters& params = kc.params;
    Evaluator ev = rgsw::NewEvaluator(params);
    rlwe::Ciphertext op0 = rlwe::NewCiphertext(params, 1);
    op0.MetaData->IsNTT = true;
    op0.Value[0] = uniformPoly(params.RingQ(), 71);
    op0.Value[1] = uniformPoly(params.RingQ(), 72);
    auto product = [&](const auto& key) {
      rlwe::Ciphertext out = rlwe::NewCiphertext(params, 1);
      ev.ExternalProduct(op0, key, out);
      return out;
    };
    Ciphertext key = NewCiphertext(params, 0, c.levelP, 7);
    ASSERT_FALSE(kc.enc->Encrypt(nullptr, key));
    const Ciphertext old = key.CopyNew();
    const PreparedCiphertext prepared = PreparedCiphertext::From(key);
    EXPECT_EQ(prepared.Packed(), c.levelP == -1);
    const rlwe::Ciphertext want = product(old);

    Ciphertext other = NewCiphertext(params, 0, c.levelP, 7);
    ASSERT_FALSE(kc.enc->Encrypt(nullptr, other));
    key.Value[1] = other.Value[1];                         // rows rewritten in place (same lengths)
    key.Value[0].Value[0][0][0].Q.Coeffs[0][3] ^= 1;       // one word changed
    ASSERT_FALSE(product(key).Value[0] == want.Value[0]);  // the ciphertext's product did change
    rlwe::Ciphertext got = product(prepared);
    EXPECT_EQ(got.Value[0], want.Value[0]);
    EXPECT_EQ(got.Value[1], want.Value[1]);
    key = other.CopyNew();  // rows replaced
    got = product(prepared);
    EXPECT_EQ(got.Value[0], want.Value[0]);
    EXPECT_EQ(got.Value[1], want.Value[1]);
  }
}

// A packed form used with parameters it was not made for stops the program.
TEST(ExternalProduct, PreparedKeyOfAnotherRingStops) {
  const rlwe::Parameters gate = gateParams();
  const PreparedCiphertext prepared = PreparedCiphertext::From(uniformKey(gate, 7, 5));
  const rlwe::Parameters small = genParams(9, {25}, {});
  Evaluator ev = rgsw::NewEvaluator(small);
  rlwe::Ciphertext ct = rlwe::NewCiphertext(small, 1);
  ct.MetaData->IsNTT = true;
  EXPECT_THROW(ev.ExternalProduct(ct, prepared, ct), Panic);
  EXPECT_THROW(ev.ExternalProduct(ct, PreparedCiphertext(), ct), Panic);
  // Folded for the gate modulus, used with another modulus of the same degree.
  const rlwe::Parameters other = q29Params();
  ASSERT_NE(other.RingQ().SubRings()[0]->Modulus, gate.RingQ().SubRings()[0]->Modulus);
  const PreparedCiphertext folded =
      PreparedCiphertext::From(uniformKey(gate, 7, 5), gate.RingQ().SubRings()[0]->Modulus);
  ASSERT_TRUE(folded.Folded());
  Evaluator evOther = rgsw::NewEvaluator(other);
  rlwe::Ciphertext ctOther = rlwe::NewCiphertext(other, 1);
  ctOther.MetaData->IsNTT = true;
  EXPECT_THROW(evOther.ExternalProduct(ctOther, folded, ctOther), Panic);
}

// A width field set after the RGSW ciphertext was made, on either half, stops the product
// before anything is written, by the ciphertext and by the prepared forms made from it
// (packed, folded or a deep copy; the packed ones keep the first half's width). The
// product went through, to noise.
TEST(ExternalProduct, StopsForAWidthThatDoesNotFitTheColumns) {
  struct Case {
    std::string name;
    std::function<rlwe::Parameters()> params;
    int levelQ, levelP, w;
    int half, setTo;
    std::string want;
  };
  auto oneP = [] { return genParams(10, {45, 35, 35}, {50}); };
  const std::string stop = "cannot ExternalProduct: BaseTwoDecomposition ";
  const std::vector<Case> cases = {
      {"gate, first half 7 -> 6", gateParams, 0, -1, 7, 0, 6,
       stop + "6 needs 5 columns in row 0 but the gadget ciphertext has 4"},
      {"gate, first half 7 -> 0", gateParams, 0, -1, 7, 0, 0,
       stop + "0 needs 1 column in row 0 but the gadget ciphertext has 4"},
      {"gate, first half 0 -> 7", gateParams, 0, -1, 0, 0, 7,
       stop + "7 needs 4 columns in row 0 but the gadget ciphertext has 1"},
      {"gate, second half 7 -> 0", gateParams, 0, -1, 7, 1, 0,
       stop + "0 needs 1 column in row 0 but the gadget ciphertext has 4"},
      {"one P, first half 12 -> 0", oneP, 2, 0, 12, 0, 0,
       stop + "0 needs 1 column in row 0 but the gadget ciphertext has 4"},
      {"one P, second half 12 -> 11", oneP, 2, 0, 12, 1, 11,
       stop + "11 needs 5 columns in row 0 but the gadget ciphertext has 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyContext kc(c.params());
    const ring::Ring rQ = kc.params.RingQ().AtLevel(c.levelQ);
    const uint64_t q = kc.params.RingQ().SubRings()[0]->Modulus;
    rlwe::Ciphertext op0 = kc.encrypt(c.levelQ, uniformPoly(rQ, 21));
    const rlwe::Ciphertext op0Before = op0.CopyNew();
    rlwe::Ciphertext out = kc.encrypt(c.levelQ, uniformPoly(rQ, 22));
    const rlwe::Ciphertext outBefore = out.CopyNew();
    Ciphertext rgsw = kc.encryptRGSW(c.levelQ, c.levelP, c.w, monomial(rQ, 1));
    rgsw.Value[static_cast<size_t>(c.half)].BaseTwoDecomposition = c.setTo;

    Evaluator ev = rgsw::NewEvaluator(kc.params);
    EXPECT_EQ(PanicText([&] { ev.ExternalProduct(op0, rgsw, out); }), c.want);
    EXPECT_EQ(PanicText([&] { ev.ExternalProduct(op0, rgsw, op0); }), c.want) << "in place";
    for (uint64_t foldFor : {uint64_t{0}, q}) {
      const PreparedCiphertext prepared = PreparedCiphertext::From(rgsw, foldFor);
      // A packed form has the first half's width for both: the second's field is not read.
      if (prepared.Packed() && c.half == 1) continue;
      EXPECT_EQ(PanicText([&] { ev.ExternalProduct(op0, prepared, out); }), c.want) << "prepared for " << foldFor;
    }
    EXPECT_TRUE(out.Equal(outBefore));
    EXPECT_TRUE(op0.Equal(op0Before));
  }
}

// With two or more P moduli the input's IsNTT is read: the coefficient form of op0 gives
// the NTT-form result of its NTT form.
TEST(ExternalProduct, MultiplePReadsInputDomain) {
  const rlwe::Parameters params = genParams(10, {45, 35, 35}, {40, 40});
  const ring::Ring rQ = params.RingQ();
  const Ciphertext rgsw = trivialCiphertext(params, 2, 1, 0, uniformPoly(rQ, 7));
  rlwe::Ciphertext ntt = rlwe::NewCiphertext(params, 1);
  ntt.MetaData->IsNTT = true;
  ntt.Value[0] = uniformPoly(rQ, 8);
  ntt.Value[1] = uniformPoly(rQ, 9);
  rlwe::Ciphertext coeff = ntt.CopyNew();
  coeff.MetaData->IsNTT = false;
  rQ.INTT(ntt.Value[0], coeff.Value[0]);
  rQ.INTT(ntt.Value[1], coeff.Value[1]);

  Evaluator ev = rgsw::NewEvaluator(params);
  rlwe::Ciphertext outNTT = rlwe::NewCiphertext(params, 1);
  rlwe::Ciphertext outCoeff = rlwe::NewCiphertext(params, 1);
  ev.ExternalProduct(ntt, rgsw, outNTT);
  ev.ExternalProduct(coeff, rgsw, outCoeff);
  EXPECT_EQ(outNTT.Value[0], outCoeff.Value[0]);
  EXPECT_EQ(outNTT.Value[1], outCoeff.Value[1]);
}

TEST(ExternalProduct, LevelMisuseStops) {
  const rlwe::Parameters gate = gateParams();
  const rlwe::Parameters wide = genParams(10, {30, 30}, {});
  Evaluator ev = rgsw::NewEvaluator(gate);
  const Ciphertext tooDeep = NewCiphertext(wide, 1, -1, 7);
  rlwe::Ciphertext ct = rlwe::NewCiphertext(gate, 1);
  auto message = [&](const Ciphertext& op1, rlwe::Ciphertext& op0) -> std::string {
    try {
      ev.ExternalProduct(op0, op1, op0);
    } catch (const Panic& p) {
      return p.what();
    }
    return "";
  };
  EXPECT_EQ(message(tooDeep, ct), "level cannot be larger than max level");
  rlwe::Ciphertext wideCt = rlwe::NewCiphertext(wide, 1);
  EXPECT_EQ(message(tooDeep, wideCt), "level cannot be larger than max level");
}

TEST(Evaluator, WithKeySharesThePool) {
  const rlwe::Parameters params = gateParams();
  Evaluator ev = rgsw::NewEvaluator(params);
  Evaluator bound = ev.WithKey(std::make_shared<rlwe::MemEvaluationKeySet>());
  EXPECT_EQ(bound.RGSWPool().PoolQ->UintPool(), ev.RGSWPool().PoolQ->UintPool());
  EXPECT_NE(bound.EvaluationKeys(), nullptr);
  EXPECT_EQ(ev.EvaluationKeys(), nullptr);
}

// Every operation of a moved-from RGSW encryptor or evaluator, its RLWE ones among them,
// stops with the text that names it (none reaches a null pool); those moved to work on.
TEST(EmptyWorkers, MovedFromEncryptorAndEvaluatorStop) {
  KeyContext kc(gateParams());
  const rlwe::Parameters& p = kc.params;
  const ring::Ring& rQ = p.RingQ();
  const uint64_t galEl = p.GaloisElement(1);
  const ring::Poly m = uniformPoly(rQ, 5);
  const rlwe::Ciphertext op0 = kc.encrypt(0, m);
  const Ciphertext key = kc.encryptRGSW(0, -1, 7, monomial(rQ, 1));
  const PreparedCiphertext prepared = PreparedCiphertext::From(key);
  rlwe::Ciphertext out = rlwe::NewCiphertext(p, 1);
  Ciphertext ct = NewCiphertext(p, 0, -1, 7);
  rlwe::Plaintext pt = rlwe::NewPlaintext(p);

  Encryptor encSource = *kc.enc;
  const Encryptor encTo(std::move(encSource));
  Evaluator evalSource = rgsw::NewEvaluator(p);
  const Evaluator evalTo(std::move(evalSource));
  // Over an empty RLWE evaluator, which is empty alike.
  rlwe::Evaluator rlweSource = rlwe::NewEvaluator(p);
  const rlwe::Evaluator rlweTo(std::move(rlweSource));
  const Evaluator overEmpty(rlweSource, rlwe::NewPool(p.RingQP()));

  struct Case {
    std::string name;
    std::function<void()> call;
  };
  const auto expectEachStops = [](const std::vector<Case>& cases, const std::string& want) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(PanicText(c.call), want);
    }
  };
  const Encryptor& enc = encSource;
  expectEachStops({{"Encrypt", [&] { (void)enc.Encrypt(pt, ct); }},
                   {"Encrypt of zero", [&] { (void)enc.Encrypt(nullptr, ct); }},
                   {"EncryptZero", [&] { (void)enc.EncryptZero(ct); }},
                   {"RLWE EncryptZero", [&] { (void)enc.EncryptZero(out); }},
                   {"GetRLWEParameters", [&] { (void)enc.GetRLWEParameters(); }},
                   {"WithKey", [&] { (void)enc.WithKey(kc.sk); }}},
                  "cannot encrypt: the rgsw.Encryptor is empty (moved from): it has no parameters");
  const Evaluator& evalEmpty = evalSource;
  for (const Evaluator* ev : {&evalEmpty, &overEmpty}) {
    expectEachStops({{"ExternalProduct", [&] { ev->ExternalProduct(op0, key, out); }},
                     {"ExternalProduct by a prepared key", [&] { ev->ExternalProduct(op0, prepared, out); }},
                     {"WithKey", [&] { (void)ev->WithKey(nullptr); }},
                     {"RGSWPool", [&] { (void)ev->RGSWPool(); }},
                     {"GetRLWEParameters", [&] { (void)ev->GetRLWEParameters(); }},
                     {"Automorphism", [&] { (void)ev->Automorphism(op0, galEl, out); }},
                     {"Decomposer", [&] { (void)ev->Decomposer(); }},
                     {"Pool", [&] { (void)ev->Pool(); }}},
                    "cannot evaluate: the rgsw.Evaluator is empty (moved from): it has no parameters");
  }

  // X·m under the key encrypted by the encryptor moved to, by the evaluator moved to.
  const Ciphertext keyTo = [&] {
    Ciphertext c = NewCiphertext(p, 0, -1, 7);
    rlwe::Plaintext x = rlwe::NewPlaintext(p);
    x.MetaData->IsNTT = false;
    x.Value().Copy(monomial(rQ, 1));
    if (Error err = encTo.Encrypt(x, c)) ADD_FAILURE() << err.Message();
    return c;
  }();
  evalTo.ExternalProduct(op0, keyTo, out);
  ring::Poly want = rQ.NewPoly();
  rQ.MultByMonomial(m, 1, want);
  EXPECT_LT(kc.noise(out, 0, want), mpz_class(1) << 20);
}

}  // namespace
}  // namespace lattice::rgsw::testing

namespace lattice::rgsw::testing {
namespace {

// An RLWE operand of another ring degree (read for other parameters) stops the product
// at its entry instead of being used by its first N words.
TEST(ExternalProduct, OperandOfAnotherRingDegreeStops) {
  const rlwe::Parameters gate = gateParams();
  const rlwe::Parameters small = genParams(9, {27}, {});
  Evaluator ev = rgsw::NewEvaluator(small);
  const Ciphertext key = NewCiphertext(small, 0, -1, 7);
  rlwe::Ciphertext large = rlwe::NewCiphertext(gate, 1);
  large.MetaData->IsNTT = true;
  rlwe::Ciphertext out = rlwe::NewCiphertext(small, 1);
  out.MetaData->IsNTT = true;
  try {
    ev.ExternalProduct(large, key, out);
    ADD_FAILURE() << "no stop";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "cannot ExternalProduct: operand of ring degree 1024, the parameters' is 512");
  }
  EXPECT_THROW(ev.ExternalProduct(out, key, large), Panic);
  EXPECT_THROW(ev.ExternalProduct(large, PreparedCiphertext::From(key), out), Panic);
}

}  // namespace
}  // namespace lattice::rgsw::testing
