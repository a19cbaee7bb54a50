/*
 * Tests Evaluator::ApplyEvaluationKey and Evaluator::Relinearize over seven key shapes that vary
 * the P moduli and base-2 width, in NTT and coefficient form, in place and not. Each SwitchContext
 * holds a second secret, the evaluation key into it, and a relinearization key, all of one shape,
 * built once in function-local statics. Results are judged by KeyContext::noise against a bound
 * made of fresh-encryption noise plus the gadget product's noise at the level used. Further tests
 * cover lower levels, moves between degrees N/2 and N, and a width that does not match the key's
 * columns. They also check refusals and that refused calls leave every ciphertext unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lattice/core/rlwe/evaluator.h"
#include "lattice/core/rlwe/evaluator_test.h"

namespace lattice::rlwe {
namespace {

using testing::KeyContext;

// A parameter set with a second secret, the key from the first to it, and the
// relinearization key of the first, all with the same key shape.
struct SwitchContext {
  KeyContext ctx;
  int levelP;
  int w;
  std::shared_ptr<SecretKey> skOut;
  std::shared_ptr<EvaluationKey> evk;
  std::shared_ptr<MemEvaluationKeySet> keys;

  // One EvaluationKeyParameters serves both the evaluation key and the relinearization key, so the
  // two share their shape.
  SwitchContext(Parameters params, int levelP_, int w_) : ctx(std::move(params)), levelP(levelP_), w(w_) {
    EvaluationKeyParameters ep;
    ep.LevelP = levelP;
    ep.BaseTwoDecomposition = w;
    const std::vector<EvaluationKeyParameters> eps{ep};
    skOut = ctx.kgen->GenSecretKeyNew();
    evk = ctx.kgen->GenEvaluationKeyNew(*ctx.sk, *skOut, eps);
    keys = std::make_shared<MemEvaluationKeySet>(
        NewMemEvaluationKeySet(ctx.kgen->GenRelinearizationKeyNew(*ctx.sk, eps), {}));
  }

  // Evaluator carrying the relinearization key set; ApplyEvaluationKey takes its key as an
  // argument instead.
  Evaluator evaluator() const { return NewEvaluator(ctx.params, keys); }
  // Fresh-encryption noise plus the gadget product's noise for this level, P level and width.
  double bound(int level) const {
    return ctx.params.NoiseBound() + testing::gadgetNoiseBound(ctx.params, level, levelP, w);
  }
};

struct Shape {
  const char* name;
  const SwitchContext* s;
};

// The contexts are built on the first call and reused. Tests index into this list: 0 is the gate
// shape, 2 is one P with w = 0, and 3 is one P with w = 7.
const std::vector<Shape>& shapes() {
  // The gate shape uses P level -1 with base-2 width 7.
  static const SwitchContext gate(testing::gateParams(true), -1, 7);
  static const SwitchContext noP(testing::chainParams(0, true), -1, 12);
  static const SwitchContext oneP(testing::chainParams(1, true), 0, 0);
  static const SwitchContext onePBits(testing::chainParams(1, true), 0, 7);
  static const SwitchContext twoP(testing::chainParams(2, true), 1, 0);
  // Keys of neither P nor base-2 digits: one Q modulus a digit, centred, with or without
  // P moduli in the parameters.
  static const SwitchContext noPDigits(testing::chainParams(0, true), -1, 0);
  // These parameters have one P modulus, but the key is generated at P level -1 and does not use
  // it.
  static const SwitchContext onePKeyWithoutP(testing::chainParams(1, true), -1, 0);
  static const std::vector<Shape> all = {
      {"gate, base 2^7", &gate},
      {"3 Q, no P, base 2^12", &noP},
      {"3 Q, 1 P", &oneP},
      {"3 Q, 1 P, base 2^7", &onePBits},
      {"3 Q, 2 P", &twoP},
      {"3 Q, no P, no base 2", &noPDigits},
      {"3 Q, 1 P, a key without P, no base 2", &onePKeyWithoutP},
  };
  return all;
}

TEST(ApplyEvaluationKey, SwitchesToTheOutputSecret) {
  // The seed is bumped before each encryption, so every case encrypts a different message.
  uint64_t seed = 100;
  for (const Shape& c : shapes()) {
    const KeyContext& ctx = c.s->ctx;
    const Evaluator eval = NewEvaluator(ctx.params);
    const int level = ctx.params.MaxLevelQ();
    for (bool isNTT : {true, false}) {
      for (bool inPlace : {false, true}) {
        ring::Poly msg;
        Ciphertext ct = ctx.encryptUniform(level, isNTT, ++seed, msg);
        Ciphertext out = NewCiphertext(ctx.params, 1, level);
        // In the in-place case dst aliases ct; polynomial 1 is read whole before any output is
        // written.
        Ciphertext& dst = inPlace ? ct : out;
        ASSERT_FALSE(eval.ApplyEvaluationKey(ct, *c.s->evk, dst)) << c.name;
        EXPECT_EQ(dst.MetaData->IsNTT, isNTT);
        EXPECT_LE(ctx.noise(dst, msg, c.s->skOut), c.s->bound(level)) << c.name << (isNTT ? " NTT" : "");
        // A large noise under the input key shows the result truly moved to skOut.
        EXPECT_GT(ctx.noise(dst, msg), 1 << 20) << c.name << ": still decrypts under the input key";
      }
    }
  }
}

TEST(ApplyEvaluationKey, WorksAtTheLowerLevelAndLeavesRowsAboveIt) {
  const SwitchContext& s = *shapes()[2].s;
  const KeyContext& ctx = s.ctx;
  const Evaluator eval = NewEvaluator(ctx.params);
  // Random rows used to detect writes above the working level.
  const ring::Poly sentinel = testing::uniformPoly(ctx.params.RingQ(), 5);
  for (bool isNTT : {true, false}) {
    // ctIn below opOut: opOut's row 2 stays.
    ring::Poly msg;
    Ciphertext ct = ctx.encryptUniform(1, isNTT, 7, msg);
    Ciphertext out = NewCiphertext(ctx.params, 1, 2);
    for (ring::Poly& p : out.Value) p.Coeffs[2] = sentinel.Coeffs[2];
    // The level used is min(1, 2) = 1, so row 2 of out must keep the sentinel.
    ASSERT_FALSE(eval.ApplyEvaluationKey(ct, *s.evk, out));
    EXPECT_EQ(out.Level(), 2);
    for (const ring::Poly& p : out.Value) EXPECT_EQ(p.Coeffs[2], sentinel.Coeffs[2]);
    Ciphertext low = out.CopyNew();
    // Cut to level 1 to measure the noise only over the rows that were written.
    low.Resize(1, 1);
    EXPECT_LE(ctx.noise(low, msg, s.skOut), s.bound(1));

    // opOut below ctIn.
    Ciphertext high = ctx.encryptUniform(2, isNTT, 8, msg);
    Ciphertext out1 = NewCiphertext(ctx.params, 1, 1);
    ASSERT_FALSE(eval.ApplyEvaluationKey(high, *s.evk, out1));
    // msg is cut to level 1 to match out1.
    msg.Resize(1);
    EXPECT_LE(ctx.noise(out1, msg, s.skOut), s.bound(1));
  }
}

TEST(ApplyEvaluationKey, RefusesWrongDegreesAndRingDegrees) {
  const SwitchContext& s = *shapes()[2].s;
  const KeyContext& ctx = s.ctx;
  const Evaluator eval = NewEvaluator(ctx.params);
  ring::Poly msg;
  const Ciphertext ct = ctx.encryptUniform(2, true, 9, msg);

  // A degree-2 ciphertext, refused both as input and as output.
  Ciphertext two = NewCiphertext(ctx.params, 2, 2);
  Ciphertext out = NewCiphertext(ctx.params, 1, 2);
  const Ciphertext before = out.CopyNew();
  EXPECT_EQ(eval.ApplyEvaluationKey(two, *s.evk, out).Message(),
            "cannot ApplyEvaluationKey: input and output Ciphertext must be of degree 1");
  EXPECT_EQ(eval.ApplyEvaluationKey(ct, *s.evk, two).Message(),
            "cannot ApplyEvaluationKey: input and output Ciphertext must be of degree 1");

  // Rows of 2N words: neither side is the parameters' degree.
  auto wide = [&](int N) {
    Ciphertext w = NewCiphertext(ctx.params, 1, 2);
    for (ring::Poly& p : w.Value) p = ring::NewPoly(N, 2);
    return w;
  };
  const int N = ctx.params.N();
  Ciphertext big = wide(2 * N);
  // N into 2N: the output degree is not the parameters' N.
  EXPECT_EQ(eval.ApplyEvaluationKey(ct, *s.evk, big).Message(),
            "cannot ApplyEvaluationKey: opOut ring degree does not match evaluator params ring degree");
  // 2N into N: the input degree is not N.
  EXPECT_EQ(eval.ApplyEvaluationKey(big, *s.evk, out).Message(),
            "cannot ApplyEvaluationKey: ctIn ring degree does not match evaluator params ring degree");
  Ciphertext half = wide(N / 2);
  Ciphertext halfOut = wide(N / 2);
  // Equal degrees of N/2 still differ from the parameters' N.
  EXPECT_EQ(eval.ApplyEvaluationKey(half, *s.evk, halfOut).Message(),
            "cannot ApplyEvaluationKey: ctIn ring degree does not match evaluator params ring degree");
  // None of the refusals wrote into out.
  EXPECT_TRUE(out.Equal(before));
}

// A width field that no longer fits the key's columns (set after generation, or read back
// with the key's bytes) stops the switch before opOut is written; it went through to noise
// of the modulus' size. The bytes alone show width 0 over several columns: the reader
// refuses them and keeps its key.
TEST(ApplyEvaluationKey, StopsForAWidthThatDoesNotFitTheColumns) {
  // A gate key with w = 0, kept local to this test so that shapes() keeps its indexes.
  static const SwitchContext gateW0(testing::gateParams(true), -1, 0);
  const SwitchContext& gateW7 = *shapes()[0].s;
  const SwitchContext& onePW0 = *shapes()[2].s;
  const SwitchContext& onePW7 = *shapes()[3].s;
  struct Case {
    const char* name;
    const SwitchContext* s;
    int w;
    std::string want;     // the stop
    std::string refused;  // the reader's error on the key's bytes, "" when it reads them
  };
  // The panic's common prefix and the reader's error prefix, completed per case.
  const std::string stop = "cannot GadgetProduct: BaseTwoDecomposition ";
  const std::string reader = "invalid gadget ciphertext: BaseTwoDecomposition 0 takes one column per row, ";
  const Case cases[] = {
      {"gate, 0 -> 7", &gateW0, 7, stop + "7 needs 4 columns in row 0 but the gadget ciphertext has 1", ""},
      {"gate, 0 -> 20", &gateW0, 20, stop + "20 needs 2 columns in row 0 but the gadget ciphertext has 1", ""},
      {"gate, 7 -> 0", &gateW7, 0, stop + "0 needs 1 column in row 0 but the gadget ciphertext has 4",
       reader + "row 0 has 4"},
      {"gate, 7 -> 6", &gateW7, 6, stop + "6 needs 5 columns in row 0 but the gadget ciphertext has 4", ""},
      {"3 Q 1 P, 0 -> 7", &onePW0, 7, stop + "7 needs 7 columns in row 0 but the gadget ciphertext has 1", ""},
      {"3 Q 1 P, 7 -> 0", &onePW7, 0, stop + "0 needs 1 column in row 0 but the gadget ciphertext has 7",
       reader + "row 0 has 7"},
      {"3 Q 1 P, 7 -> 6", &onePW7, 6, stop + "6 needs 8 columns in row 0 but the gadget ciphertext has 7", ""},
  };
  uint64_t seed = 500;
  for (const Case& c : cases) {
    for (bool readBack : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (readBack ? ", read back" : ""));
      const KeyContext& ctx = c.s->ctx;
      EvaluationKey evk = c.s->evk->CopyNew();
      // The width is overwritten after generation, so it no longer matches the key's columns.
      evk.BaseTwoDecomposition = c.w;
      // The altered key is serialized and read into a copy of the original, to see whether the
      // reader accepts those bytes.
      if (readBack) {
        EvaluationKey back = c.s->evk->CopyNew();
        const Error err = back.UnmarshalBinary(*evk.MarshalBinary());
        EXPECT_EQ(err.Message(), c.refused);
        // When the reader refuses, it must keep the key it had; there is nothing to switch with.
        if (err) {
          EXPECT_TRUE(back.Equal(*c.s->evk)) << "the reader changed its key";
          continue;
        }
        evk = std::move(back);
      }
      const Evaluator eval = NewEvaluator(ctx.params);
      const int level = ctx.params.MaxLevelQ();
      ring::Poly msg;
      Ciphertext ct = ctx.encryptUniform(level, true, ++seed, msg);
      const Ciphertext ctBefore = ct.CopyNew();
      Ciphertext out = ctx.encryptUniform(level, true, ++seed, msg);
      const Ciphertext outBefore = out.CopyNew();
      // The switch must panic with the exact message and leave out unchanged, and likewise when ct
      // is its own output.
      EXPECT_EQ(testing::panicMessage([&] { (void)eval.ApplyEvaluationKey(ct, evk, out); }), c.want);
      EXPECT_TRUE(out.Equal(outBefore)) << "opOut was written";
      EXPECT_EQ(testing::panicMessage([&] { (void)eval.ApplyEvaluationKey(ct, evk, ct); }), c.want) << "in place";
      EXPECT_TRUE(ct.Equal(ctBefore)) << "ctIn was written in place";

      // From the smaller ring the input is first embedded at N: not into opOut.
      if (c.s == &onePW0) {
        Ciphertext half = NewCiphertext(ctx.params, 1, level);
        for (ring::Poly& p : half.Value) p = ring::NewPoly(ctx.params.N() / 2, level);
        half.MetaData->IsNTT = true;
        EXPECT_EQ(testing::panicMessage([&] { (void)eval.ApplyEvaluationKey(half, evk, out); }), c.want) << "N/2 to N";
        EXPECT_TRUE(out.Equal(outBefore)) << "opOut was written by the embedding";
      }
    }
  }
}

// Between N/2 and N: the key switches between the secrets as seen in degree N.
TEST(ApplyEvaluationKey, MovesBetweenRingDegrees) {
  // Without P moduli and with one.
  for (int pCount : {0, 1}) {
    const Parameters big = testing::chainParams(pCount, true);
    ParametersLiteral lit;
    lit.LogN = big.LogN() - 1;
    lit.Q = big.Q();
    lit.P = big.P();
    lit.NTTFlag = true;
    const KeyContext bigCtx(big);
    const KeyContext smallCtx(testing::mustParams(lit));
    EvaluationKeyParameters ep;
    // Width 12 without P and 0 with one, matching the noise bound below.
    ep.BaseTwoDecomposition = pCount == 0 ? 12 : 0;
    const std::vector<EvaluationKeyParameters> eps{ep};
    // up switches from the small secret to the large one, down the other way.
    const auto up = bigCtx.kgen->GenEvaluationKeyNew(*smallCtx.sk, *bigCtx.sk, eps);
    const auto down = bigCtx.kgen->GenEvaluationKeyNew(*bigCtx.sk, *smallCtx.sk, eps);
    const Evaluator eval = NewEvaluator(big);
    const int level = big.MaxLevelQ();
    // The P level is pCount - 1, giving -1 or 0.
    const double bound = big.NoiseBound() + testing::gadgetNoiseBound(big, level, pCount - 1, pCount == 0 ? 12 : 0);
    const ring::Ring rBig = big.RingQ();
    const ring::Ring rSmall = smallCtx.params.RingQ();

    for (bool isNTT : {true, false}) {
      ring::Poly msg;
      const Ciphertext ctSmall = smallCtx.encryptUniform(level, isNTT, 11, msg);
      Ciphertext out = NewCiphertext(big, 1, level);
      out.MetaData->IsNTT = isNTT;
      // Whatever opOut held must not leak into the embedding.
      for (ring::Poly& p : out.Value) p = testing::uniformPoly(rBig, 12);
      ASSERT_FALSE(eval.ApplyEvaluationKey(ctSmall, *up, out));
      ring::Poly embedded = rBig.NewPoly();
      // The small message sits at the even indices of the degree-N message.
      for (size_t i = 0; i < msg.Coeffs.size(); ++i)
        for (size_t j = 0; j < msg.Coeffs[i].size(); ++j) embedded.Coeffs[i][2 * j] = msg.Coeffs[i][j];
      EXPECT_LE(bigCtx.noise(out, embedded), bound) << "up, pCount " << pCount << (isNTT ? " NTT" : "");

      const Ciphertext ctBig = bigCtx.encryptUniform(level, isNTT, 13, msg);
      Ciphertext outSmall = NewCiphertext(smallCtx.params, 1, level);
      outSmall.MetaData->IsNTT = isNTT;
      ASSERT_FALSE(eval.ApplyEvaluationKey(ctBig, *down, outSmall));
      EXPECT_EQ(outSmall.N(), big.N() / 2);
      // Going down keeps the coefficients at even indices of the degree-N message.
      ring::Poly evens = rSmall.NewPoly();
      for (size_t i = 0; i < evens.Coeffs.size(); ++i)
        for (size_t j = 0; j < evens.Coeffs[i].size(); ++j) evens.Coeffs[i][j] = msg.Coeffs[i][2 * j];
      EXPECT_LE(smallCtx.noise(outSmall, evens), bound) << "down, pCount " << pCount << (isNTT ? " NTT" : "");
    }
  }
}

// Coefficients in {-1, 0, 1} in every row up to level, coefficient form.
ring::Poly smallPoly(const ring::Ring& r, uint64_t seed) {
  std::mt19937_64 rng(seed);
  ring::Poly p = r.NewPoly();
  for (int j = 0; j < r.N(); ++j) {
    // v is -1, 0 or 1; the same value goes into every row, with -1 stored as q - 1.
    const int v = static_cast<int>(rng() % 3) - 1;
    for (int i = 0; i <= r.Level(); ++i) {
      const uint64_t q = r.SubRings()[static_cast<size_t>(i)]->Modulus;
      p.Coeffs[static_cast<size_t>(i)][static_cast<size_t>(j)] = v < 0 ? q - 1 : static_cast<uint64_t>(v);
    }
  }
  return p;
}

Ciphertext encryptPoly(const KeyContext& ctx, int level, bool isNTT, const ring::Poly& m) {
  const ring::Ring rQ = ctx.params.RingQ().AtLevel(level);
  Plaintext pt = NewPlaintext(ctx.params, level);
  pt.MetaData->IsNTT = isNTT;
  // NTT-form plaintexts take the message through the NTT; coefficient-form ones copy it as is.
  if (isNTT) {
    rQ.NTT(m, pt.Value());
  } else {
    pt.Value().CopyLvl(level, m);
  }
  Ciphertext ct = NewCiphertext(ctx.params, 1, level);
  ct.MetaData->IsNTT = isNTT;
  // ADD_FAILURE records the error without stopping, and the ciphertext is still returned.
  if (Error err = ctx.enc->Encrypt(pt, ct)) ADD_FAILURE() << err.Message();
  return ct;
}

// The tensor (a0 b0, a0 b1 + a1 b0, a1 b1) of two encryptions of small messages, which
// decrypts under (1, s, s^2) to their product; want receives the product.
Ciphertext tensorOfTwo(const KeyContext& ctx, int level, bool isNTT, uint64_t seed, ring::Poly& want) {
  const ring::Ring rQ = ctx.params.RingQ().AtLevel(level);
  const ring::Poly m1 = smallPoly(rQ, seed);
  const ring::Poly m2 = smallPoly(rQ, seed + 1);
  // Both factors are in NTT form, so their products are coefficient-wise.
  Ciphertext a = encryptPoly(ctx, level, true, m1);
  Ciphertext b = encryptPoly(ctx, level, true, m2);
  Ciphertext t = NewCiphertext(ctx.params, 2, level);
  rQ.MulCoeffsBarrett(a.Value[0], b.Value[0], t.Value[0]);
  rQ.MulCoeffsBarrett(a.Value[0], b.Value[1], t.Value[1]);
  rQ.MulCoeffsBarrettThenAdd(a.Value[1], b.Value[0], t.Value[1]);
  rQ.MulCoeffsBarrett(a.Value[1], b.Value[1], t.Value[2]);
  // The tensor is built in NTT form and moved to coefficient form only when the case asks for it.
  t.MetaData->IsNTT = isNTT;
  if (!isNTT) {
    for (ring::Poly& p : t.Value) rQ.INTT(p, p);
  }
  ring::Poly n1 = rQ.NewPoly();
  ring::Poly n2 = rQ.NewPoly();
  // The wanted product goes through the NTT, so it is the negacyclic product of m1 and m2.
  rQ.NTT(m1, n1);
  rQ.NTT(m2, n2);
  want = rQ.NewPoly();
  rQ.MulCoeffsBarrett(n1, n2, want);
  rQ.INTT(want, want);
  return t;
}

TEST(Relinearize, DecryptsToTheProduct) {
  for (const Shape& c : shapes()) {
    const KeyContext& ctx = c.s->ctx;
    const Evaluator eval = c.s->evaluator();
    const int level = ctx.params.MaxLevelQ();
    const double N = ctx.params.N();
    const double B = ctx.params.NoiseBound();
    // m1 e2 + m2 e1 + e1 e2 over N terms, plus the key switch.
    const double bound = 2 * N * B + N * B * B + c.s->bound(level);
    uint64_t seed = 300;
    for (bool isNTT : {true, false}) {
      for (bool inPlace : {false, true}) {
        ring::Poly want;
        // tensorOfTwo uses seed and seed + 1, so the seed steps by two.
        Ciphertext t = tensorOfTwo(ctx, level, isNTT, seed += 2, want);
        Ciphertext out = NewCiphertext(ctx.params, 1, level);
        Ciphertext& dst = inPlace ? t : out;
        ASSERT_FALSE(eval.Relinearize(t, dst)) << c.name;
        EXPECT_EQ(dst.Degree(), 1);
        EXPECT_EQ(dst.Level(), level);
        EXPECT_EQ(dst.MetaData->IsNTT, isNTT);
        EXPECT_LE(ctx.noise(dst, want), bound) << c.name << (isNTT ? " NTT" : "") << (inPlace ? " in place" : "");
      }
    }
  }
}

TEST(Relinearize, AtTheLowerLevelOfTheOutput) {
  const SwitchContext& s = *shapes()[2].s;
  const KeyContext& ctx = s.ctx;
  ring::Poly want;
  Ciphertext t = tensorOfTwo(ctx, 2, true, 50, want);
  // Degree 2 at level 1: Relinearize resizes the output to degree 1 at the lower level.
  Ciphertext out = NewCiphertext(ctx.params, 2, 1);  // a third polynomial is dropped
  ASSERT_FALSE(s.evaluator().Relinearize(t, out));
  EXPECT_EQ(out.Degree(), 1);
  EXPECT_EQ(out.Level(), 1);
  // want is cut to level 1 to match out.
  want.Resize(1);
  const double N = ctx.params.N();
  const double B = ctx.params.NoiseBound();
  EXPECT_LE(ctx.noise(out, want), 2 * N * B + N * B * B + s.bound(1));
}

TEST(Relinearize, Errors) {
  const SwitchContext& s = *shapes()[2].s;
  const KeyContext& ctx = s.ctx;
  ring::Poly msg;
  const Ciphertext one = ctx.encryptUniform(2, true, 60, msg);
  ring::Poly want;
  const Ciphertext t = tensorOfTwo(ctx, 2, true, 61, want);
  Ciphertext out = NewCiphertext(ctx.params, 1, 2);
  const Ciphertext before = out.CopyNew();

  EXPECT_EQ(s.evaluator().Relinearize(one, out).Message(), "cannot relinearize: ctIn.Degree() should be 2 but is 1");
  // With no key set at all, the evaluator reports the missing interface.
  EXPECT_EQ(NewEvaluator(ctx.params).Relinearize(t, out).Message(),
            "cannot relinearize: evaluation key interface is nil");
  auto noRelin = std::make_shared<MemEvaluationKeySet>(NewMemEvaluationKeySet(nullptr, {}));
  // A key set without a relinearization key; the wrapped error is checked by prefix and by
  // substring.
  const std::string lacking = NewEvaluator(ctx.params, noRelin).Relinearize(t, out).Message();
  EXPECT_EQ(lacking.rfind("cannot relinearize: ", 0), 0u) << lacking;
  EXPECT_NE(lacking.find("relineariztion key is missing"), std::string::npos) << lacking;
  // None of the failing calls wrote into out.
  EXPECT_TRUE(out.Equal(before));
}

}  // namespace
}  // namespace lattice::rlwe
