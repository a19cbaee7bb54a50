#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "lattice/core/rlwe/evaluator.h"
#include "lattice/core/rlwe/evaluator_test.h"

namespace lattice::rlwe {

namespace detail {
struct gadgetProductPaths {
  static bool plainSumsApply(const Evaluator& eval, int levelQ, const GadgetCiphertext& g) {
    return eval.gadgetProduct32BitApplies(levelQ, g);
  }
  // Row 0 of c0 and c1 receives the lazy product in NTT form, by the plain-sum kernel
  // (plainSums) or the general single-P one; cx is in the domain isNTT names.
  static void lazy(const Evaluator& eval, bool plainSums, const ring::Poly& cx, const GadgetCiphertext& g,
                   ring::Poly& c0, ring::Poly& c1, bool isNTT) {
    Evaluator::accumulator acc;
    acc.Q[0] = &c0;
    acc.Q[1] = &c1;
    acc.IsNTT = isNTT;
    if (plainSums) {
      eval.gadgetProduct32BitLazy(cx, g, acc);
    } else {
      eval.gadgetProductSinglePAndBitDecompLazy(0, cx, g, acc);
    }
  }
};
}  // namespace detail

namespace {

using testing::KeyContext;

// Contexts are built once and shared by the tests of this file.
const KeyContext& gateCtx() {
  static const KeyContext c(testing::gateParams(true));
  return c;
}
const KeyContext& chainCtx(int pCount) {
  static const KeyContext c0(testing::chainParams(0, true));
  static const KeyContext c1(testing::chainParams(1, true));
  static const KeyContext c2(testing::chainParams(2, true));
  return pCount == 0 ? c0 : pCount == 1 ? c1 : c2;
}
// N = 16 over qCount 60-bit Q moduli and pCount 60-bit P moduli: enough terms for the
// in-loop reductions of the lazy accumulation to run.
const KeyContext& wideCtx(int qCount, int pCount) {
  static std::map<std::pair<int, int>, std::unique_ptr<KeyContext>> cache;
  std::unique_ptr<KeyContext>& c = cache[{qCount, pCount}];
  if (!c) {
    ParametersLiteral lit;
    lit.LogN = 4;
    lit.LogQ = std::vector<int>(static_cast<size_t>(qCount), 60);
    lit.LogP = std::vector<int>(static_cast<size_t>(pCount), 60);
    lit.NTTFlag = true;
    c = std::make_unique<KeyContext>(testing::mustParams(lit));
  }
  return *c;
}

struct Product {
  std::shared_ptr<SecretKey> skIn;
  std::shared_ptr<EvaluationKey> evk;
};

Product makeKey(const KeyContext& ctx, int levelQ, int levelP, int w) {
  Product p;
  p.skIn = ctx.kgen->GenSecretKeyNew();
  EvaluationKeyParameters ep;
  ep.LevelQ = levelQ;
  ep.LevelP = levelP;
  ep.BaseTwoDecomposition = w;
  p.evk = ctx.kgen->GenEvaluationKeyNew(*p.skIn, *ctx.sk, std::vector<EvaluationKeyParameters>{ep});
  return p;
}

// cx times the Q part of sk, in coefficient form at level.
ring::Poly timesSecret(const Parameters& params, int level, const ring::Poly& cx, bool cxIsNTT, const SecretKey& sk) {
  const ring::Ring rQ = params.RingQ().AtLevel(level);
  ring::Poly out = rQ.NewPoly();
  if (cxIsNTT) {
    out.CopyLvl(level, cx);
  } else {
    rQ.NTT(cx, out);
  }
  rQ.MulCoeffsMontgomery(out, sk.Value.Q, out);
  rQ.INTT(out, out);
  return out;
}

// A uniform polynomial at level in the given domain.
ring::Poly uniformIn(const Parameters& params, int level, bool isNTT, uint64_t seed) {
  const ring::Ring rQ = params.RingQ().AtLevel(level);
  ring::Poly p = testing::uniformPoly(rQ, seed);
  if (isNTT) rQ.NTT(p, p);
  return p;
}

Element<ringqp::Poly> newAccumulator(const Parameters& params, int levelQ, int levelP, bool isNTT) {
  auto md = std::make_shared<MetaData>();
  md->IsNTT = isNTT;
  structs::Vector<ringqp::Poly> v;
  for (int k = 0; k < 2; ++k) v.push_back(detail::newPolyQP(params, levelQ, levelP));
  return Element<ringqp::Poly>(md, std::move(v));
}

bool allReduced(const Parameters& params, const ringqp::Poly& p, int levelQ, int levelP) {
  const std::vector<uint64_t> q = params.Q();
  const std::vector<uint64_t> pm = params.P();
  for (int i = 0; i <= levelQ; ++i)
    for (uint64_t c : p.Q.Coeffs[static_cast<size_t>(i)])
      if (c >= q[static_cast<size_t>(i)]) return false;
  for (int i = 0; i <= levelP; ++i)
    for (uint64_t c : p.P.Coeffs[static_cast<size_t>(i)])
      if (c >= pm[static_cast<size_t>(i)]) return false;
  return true;
}

// The gadget product of cx with a key from skIn to sk decrypts under sk to cx·skIn, within
// the worst-case key-switching noise, in both domains and through every kernel.
TEST(GadgetProduct, MultipliesByTheKeyPlaintext) {
  struct Case {
    const char* name;
    const KeyContext* ctx;
    int levelQ, levelP, w;
  };
  const Case cases[] = {
      {"gate, no P, base 2^7", &gateCtx(), 0, -1, 7},
      {"3 Q, no P, base 2^10", &chainCtx(0), 2, -1, 10},
      {"3 Q, 1 P, RNS digits (single-P kernel)", &chainCtx(1), 2, 0, 0},
      {"3 Q, 1 P, base 2^7 with P", &chainCtx(1), 2, 0, 7},
      {"3 Q, 2 P, RNS digits (several-P kernel)", &chainCtx(2), 2, 1, 0},
      {"3 Q, 2 P, key at level 1", &chainCtx(2), 1, 1, 0},
      {"3 Q, 2 P, one P of two", &chainCtx(2), 2, 0, 0},
  };
  uint64_t seed = 1;
  for (const Case& c : cases) {
    const Parameters& params = c.ctx->params;
    const Product key = makeKey(*c.ctx, c.levelQ, c.levelP, c.w);
    const Evaluator eval = NewEvaluator(params);
    const double bound = testing::gadgetNoiseBound(params, c.levelQ, c.levelP, c.w);
    for (bool isNTT : {true, false}) {
      const ring::Poly cx = uniformIn(params, c.levelQ, isNTT, ++seed);
      Ciphertext ct = NewCiphertext(params, 1, c.levelQ);
      ct.MetaData->IsNTT = isNTT;
      eval.GadgetProduct(c.levelQ, cx, *key.evk, ct);
      const int64_t noise = c.ctx->noise(ct, timesSecret(params, c.levelQ, cx, isNTT, *key.skIn));
      EXPECT_LE(static_cast<double>(noise), bound) << c.name << (isNTT ? ", NTT" : ", coefficients");
      EXPECT_GE(noise, 0) << c.name;
    }
  }
}

// Long accumulations: the deferred reductions must keep every 64-bit sum from wrapping and
// leave the accumulator fully reduced, whether or not the term count is a multiple of the
// margin. A missed reduction shows as a wrong decryption, a missed final one as residues
// at or above q.
TEST(GadgetProduct, LazyScheduleOverManyTerms) {
  struct Case {
    std::string name;
    const KeyContext* ctx;
    int w;
  };
  std::vector<Case> cases;
  for (auto [q, p] : {std::pair{16, 1}, {15, 1}, {16, 2}, {18, 2}}) {
    cases.push_back({std::to_string(q) + " Q, " + std::to_string(p) + " P", &wideCtx(q, p), 0});
  }
  // One 60-bit modulus without P: base-2 widths whose digit counts are, and are not,
  // multiples of the margin.
  const KeyContext& single = wideCtx(1, 0);
  const int64_t mQ = single.params.QiOverflowMargin(0) >> 1;
  int wMultiple = 0, wOther = 0;
  for (int w = 1; w < 60; ++w) {
    const int cols = (60 + w - 1) / w;
    if (!wMultiple && cols % mQ == 0) wMultiple = w;
    if (!wOther && cols > mQ && cols % mQ != 0) wOther = w;
  }
  ASSERT_TRUE(wMultiple && wOther);
  cases.push_back({"1 Q, base 2^" + std::to_string(wMultiple), &single, wMultiple});
  cases.push_back({"1 Q, base 2^" + std::to_string(wOther), &single, wOther});

  uint64_t seed = 100;
  for (const Case& c : cases) {
    const Parameters& params = c.ctx->params;
    const int levelQ = params.MaxLevelQ();
    const int levelP = params.MaxLevelP();
    const int D = params.BaseRNSDecompositionVectorSize(levelQ, levelP);
    const int64_t mQc = params.QiOverflowMargin(levelQ) >> 1;
    if (c.w == 0) {
      EXPECT_GE(D, mQc) << c.name << ": too few terms to reach an in-loop reduction";
    }
    const Product key = makeKey(*c.ctx, levelQ, levelP, c.w);
    const Evaluator eval = NewEvaluator(params);
    for (bool isNTT : {true, false}) {
      const ring::Poly cx = uniformIn(params, levelQ, isNTT, ++seed);
      Element<ringqp::Poly> acc = newAccumulator(params, levelQ, levelP, isNTT);
      ASSERT_FALSE(eval.GadgetProductLazy(levelQ, cx, *key.evk, acc));
      EXPECT_TRUE(allReduced(params, acc.Value[0], levelQ, levelP)) << c.name;
      EXPECT_TRUE(allReduced(params, acc.Value[1], levelQ, levelP)) << c.name;

      Ciphertext viaLazy = NewCiphertext(params, 1, levelQ);
      viaLazy.MetaData->IsNTT = isNTT;
      eval.ModDown(levelQ, levelP, acc, viaLazy);
      Ciphertext direct = NewCiphertext(params, 1, levelQ);
      direct.MetaData->IsNTT = isNTT;
      eval.GadgetProduct(levelQ, cx, *key.evk, direct);
      EXPECT_TRUE(viaLazy.Equal(direct)) << c.name;

      const int64_t noise = c.ctx->noise(direct, timesSecret(params, levelQ, cx, isNTT, *key.skIn));
      EXPECT_GE(noise, 0) << c.name;
      EXPECT_LE(static_cast<double>(noise), testing::gadgetNoiseBound(params, levelQ, levelP, c.w)) << c.name;
    }
  }
}

// One modulus below 2^29, no P, base-2 digits: the plain 64-bit sums reduced once by
// IMForm give the general kernel's words exactly, also at the largest digit count the
// guard admits (6q-bounded digits, or 8q for the conjugate-invariant kind), for extreme
// digits and for key residues at the top of their range. Past that count the general
// kernel runs.
TEST(GadgetProduct, PlainSumKernelEqualsTheGeneralOne) {
  using Paths = detail::gadgetProductPaths;
  constexpr uint64_t q29 = 536813569;  // 29 bits: a 64-bit sum holds 10 terms below 6q·q, 8 below 8q·q
  struct Case {
    const char* name;
    int logN;
    uint64_t q;
    ring::Type type;
    int w;
    bool plainSums;
  };
  const Case cases[] = {
      {"gate: 27-bit q, 4 digits of 7 bits", 10, 134215681, ring::Standard, 7, true},
      {"29-bit q, 10 digits of 3 bits", 5, q29, ring::Standard, 3, true},
      {"29-bit q, 15 digits of 2 bits", 5, q29, ring::Standard, 2, false},
      {"29-bit q, one digit", 5, q29, ring::Standard, 29, true},
      {"conjugate-invariant, 8 digits of 4 bits", 5, q29, ring::ConjugateInvariant, 4, true},
      {"conjugate-invariant, 10 digits of 3 bits", 5, q29, ring::ConjugateInvariant, 3, false},
  };
  uint64_t seed = 300;
  for (const Case& c : cases) {
    ParametersLiteral lit;
    lit.LogN = c.logN;
    lit.Q = std::vector<uint64_t>{c.q};
    lit.RingType = c.type;
    lit.NTTFlag = true;
    const KeyContext ctx(testing::mustParams(lit));
    const Parameters& params = ctx.params;
    const Product key = makeKey(ctx, 0, -1, c.w);
    const Evaluator eval = NewEvaluator(params);
    EXPECT_EQ(Paths::plainSumsApply(eval, 0, *key.evk), c.plainSums) << c.name;
    if (!c.plainSums) continue;

    // Key residues q - 1 and q (a zero written as q) make the largest products.
    GadgetCiphertext top = *key.evk;
    for (auto& row : top.Value)
      for (VectorQP& e : row)
        for (ringqp::Poly& p : e)
          for (size_t n = 0; n < p.Q.Coeffs[0].size(); ++n) p.Q.Coeffs[0][n] = c.q - (n & 1);

    // Coefficients with every digit 0 or every digit at its mask, and the ends of [0, q).
    const int bits = std::bit_width(c.q);
    const uint64_t allMask = (uint64_t{1} << (bits - 1)) - 1;
    const std::vector<uint64_t> extremes{0, 1, c.q - 1, c.q - 2, allMask, allMask + 1, c.q >> 1, (c.q >> 1) + 1};
    const ring::Ring rQ = params.RingQ().AtLevel(0);
    const GadgetCiphertext* const keys[] = {key.evk.get(), &top};
    for (const GadgetCiphertext* g : keys) {
      for (bool isNTT : {true, false}) {
        ring::Poly cx = testing::uniformPoly(rQ, ++seed);
        std::copy(extremes.begin(), extremes.end(), cx.Coeffs[0].begin());
        if (isNTT) rQ.NTT(cx, cx);
        const std::string what = std::string(c.name) + (g == &top ? ", top key residues" : ", fresh key") +
                                 (isNTT ? ", NTT" : ", coefficients");

        ring::Poly general0 = rQ.NewPoly(), general1 = rQ.NewPoly();
        ring::Poly plain0 = rQ.NewPoly(), plain1 = rQ.NewPoly();
        Paths::lazy(eval, false, cx, *g, general0, general1, isNTT);
        Paths::lazy(eval, true, cx, *g, plain0, plain1, isNTT);
        EXPECT_EQ(plain0.Coeffs[0], general0.Coeffs[0]) << what;
        EXPECT_EQ(plain1.Coeffs[0], general1.Coeffs[0]) << what;

        // The public product takes the plain-sum kernel and ends in cx's domain.
        Ciphertext ct = NewCiphertext(params, 1, 0);
        ct.MetaData->IsNTT = isNTT;
        eval.GadgetProduct(0, cx, *g, ct);
        if (!isNTT) {
          rQ.INTT(general0, general0);
          rQ.INTT(general1, general1);
        }
        EXPECT_EQ(ct.Value[0].Coeffs[0], general0.Coeffs[0]) << what;
        EXPECT_EQ(ct.Value[1].Coeffs[0], general1.Coeffs[0]) << what;
      }
    }
  }
}

TEST(GadgetProduct, LevelAboveTheKeyLeavesUpperRowsAlone) {
  const KeyContext& ctx = chainCtx(1);
  const Parameters& params = ctx.params;
  const Product key = makeKey(ctx, 1, 0, 0);
  const Evaluator eval = NewEvaluator(params);
  const ring::Poly cx = uniformIn(params, 2, true, 7);
  Ciphertext ct = NewCiphertext(params, 1, 2);
  ct.MetaData->IsNTT = true;
  for (ring::Poly& p : ct.Value) std::fill(p.Coeffs[2].begin(), p.Coeffs[2].end(), 12345);

  eval.GadgetProduct(2, cx, *key.evk, ct);
  for (const ring::Poly& p : ct.Value)
    EXPECT_TRUE(std::all_of(p.Coeffs[2].begin(), p.Coeffs[2].end(), [](uint64_t c) { return c == 12345; }));
  ct.Resize(1, 1);
  EXPECT_LE(static_cast<double>(ctx.noise(ct, timesSecret(params, 1, cx, true, *key.skIn))),
            testing::gadgetNoiseBound(params, 1, 0, 0));
}

TEST(GadgetProduct, LazyRefusesAnAccumulatorBelowTheKeyPLevel) {
  const KeyContext& ctx = chainCtx(2);
  const Product key = makeKey(ctx, 2, 1, 0);
  const Evaluator eval = NewEvaluator(ctx.params);
  Element<ringqp::Poly> acc = newAccumulator(ctx.params, 2, 0, true);
  const Element<ringqp::Poly> before = acc;
  Error err = eval.GadgetProductLazy(2, uniformIn(ctx.params, 2, true, 3), *key.evk, acc);
  EXPECT_EQ(err.Message(), "ctQP.LevelP()=0 < gadgetCt.LevelP()=1");
  EXPECT_TRUE(acc.Equal(before));
}

// The hoisted product over one decomposition equals the plain one word for word; the
// decomposition leaves its input alone and holds the input itself on each digit's own rows.
TEST(GadgetProductHoisted, EqualsThePlainProduct) {
  struct Case {
    const char* name;
    const KeyContext* ctx;
    int levelQ, levelP;
  };
  const Case cases[] = {
      {"3 Q, 1 P", &chainCtx(1), 2, 0},
      {"3 Q, 2 P", &chainCtx(2), 2, 1},
      {"3 Q, 2 P at level 1", &chainCtx(2), 1, 1},
      {"18 Q, 2 P", &wideCtx(18, 2), 17, 1},
  };
  uint64_t seed = 200;
  for (const Case& c : cases) {
    const Parameters& params = c.ctx->params;
    const Product key = makeKey(*c.ctx, c.levelQ, c.levelP, 0);
    const Evaluator eval = NewEvaluator(params);
    const ring::Ring rQ = params.RingQ().AtLevel(c.levelQ);
    for (bool isNTT : {true, false}) {
      const ring::Poly cx = uniformIn(params, c.levelQ, isNTT, ++seed);
      const ring::Poly cxBefore = cx.CopyNew();
      std::vector<ringqp::Poly> decomp = eval.Pool().GetBuffDecompQP(params, c.levelQ, c.levelP);
      eval.DecomposeNTT(c.levelQ, c.levelP, c.levelP + 1, cx, isNTT, decomp);
      EXPECT_TRUE(cx.Equal(cxBefore)) << c.name;

      ring::Poly cxNTT = rQ.NewPoly();
      if (isNTT) cxNTT.CopyLvl(c.levelQ, cx); else rQ.NTT(cx, cxNTT);
      for (int i = 0; i <= c.levelQ; ++i) {
        const ring::Poly& digit = decomp[static_cast<size_t>(i / (c.levelP + 1))].Q;
        EXPECT_EQ(digit.Coeffs[static_cast<size_t>(i)], cxNTT.Coeffs[static_cast<size_t>(i)]) << c.name << " row " << i;
      }

      Ciphertext hoisted = NewCiphertext(params, 1, c.levelQ);
      hoisted.MetaData->IsNTT = isNTT;
      eval.GadgetProductHoisted(c.levelQ, decomp, *key.evk, hoisted);
      Ciphertext plain = NewCiphertext(params, 1, c.levelQ);
      plain.MetaData->IsNTT = isNTT;
      eval.GadgetProduct(c.levelQ, cx, *key.evk, plain);
      EXPECT_TRUE(hoisted.Equal(plain)) << c.name << (isNTT ? ", NTT" : ", coefficients");
      eval.Pool().RecycleBuffDecompQP(decomp);
    }
  }
}

TEST(GadgetProductHoisted, DigitCountAtLevelTwoWithTwoP) {
  const KeyContext& ctx = chainCtx(2);
  EXPECT_EQ(ctx.params.BaseRNSDecompositionVectorSize(2, 1), 2);
  const Evaluator eval = NewEvaluator(ctx.params);
  // Digit 1 of levels (2, 1) covers modulus 2 alone: its Q row 2 is the input's, and its
  // rows 0 and 1 are the centred residue modulo q_2, the same small-or-large value there.
  const ring::Poly cx = uniformIn(ctx.params, 2, false, 9);
  std::vector<ringqp::Poly> decomp = eval.Pool().GetBuffDecompQP(ctx.params, 2, 1);
  ASSERT_EQ(decomp.size(), 2u);
  eval.DecomposeNTT(2, 1, 2, cx, false, decomp);
  const ring::Ring rQ = ctx.params.RingQ();
  ring::Poly d1 = decomp[1].Q.CopyNew();
  rQ.INTT(d1, d1);
  EXPECT_EQ(d1.Coeffs[2], cx.Coeffs[2]);
  const std::vector<uint64_t> q = ctx.params.Q();
  for (size_t j = 0; j < cx.Coeffs[2].size(); ++j) {
    // The centred residue lies in [-(q - floor(q/2)), floor(q/2)).
    const uint64_t c = cx.Coeffs[2][j];
    const bool negative = c >= q[2] / 2;
    for (int i = 0; i < 2; ++i) {
      const uint64_t qi = q[static_cast<size_t>(i)];
      const uint64_t want = negative ? qi - (q[2] - c) : c;
      ASSERT_EQ(d1.Coeffs[static_cast<size_t>(i)][j], want) << "row " << i << " coefficient " << j;
    }
  }
  eval.Pool().RecycleBuffDecompQP(decomp);
}

TEST(GadgetProductHoisted, Errors) {
  const KeyContext& ctx = chainCtx(2);
  const Evaluator eval = NewEvaluator(ctx.params);
  std::vector<ringqp::Poly> decomp = eval.Pool().GetBuffDecompQP(ctx.params, 2, 1);
  eval.DecomposeNTT(2, 1, 2, uniformIn(ctx.params, 2, true, 11), true, decomp);

  {
    const Product key = makeKey(chainCtx(1), 2, 0, 7);
    Element<ringqp::Poly> acc = newAccumulator(ctx.params, 2, 1, true);
    const Element<ringqp::Poly> before = acc;
    EXPECT_EQ(eval.GadgetProductHoistedLazy(2, decomp, *key.evk, acc).Message(),
              "method is unsupported for BaseTwoDecomposition != 0");
    EXPECT_TRUE(acc.Equal(before));
    Ciphertext ct = NewCiphertext(ctx.params, 1, 2);
    ct.MetaData->IsNTT = true;
    EXPECT_EQ(testing::panicMessage([&] { eval.GadgetProductHoisted(2, decomp, *key.evk, ct); }),
              "GadgetProductHoistedLazy: method is unsupported for BaseTwoDecomposition != 0");
  }
  {
    const Product key = makeKey(ctx, 2, 1, 0);
    Element<ringqp::Poly> acc = newAccumulator(ctx.params, 2, 0, true);
    const Element<ringqp::Poly> before = acc;
    EXPECT_EQ(eval.GadgetProductHoistedLazy(2, decomp, *key.evk, acc).Message(),
              "ctQP.LevelP()=0 < gadgetCt.LevelP()=1");
    EXPECT_TRUE(acc.Equal(before));
  }
  // The decomposition needs P moduli.
  const KeyContext& noP = chainCtx(0);
  const Evaluator evalNoP = NewEvaluator(noP.params);
  std::vector<ringqp::Poly> d = evalNoP.Pool().GetBuffDecompQP(noP.params, 2, -1);
  EXPECT_EQ(testing::panicMessage([&] { evalNoP.DecomposeNTT(2, -1, 0, uniformIn(noP.params, 2, true, 1), true, d); }),
            "level cannot be negative");
  evalNoP.Pool().RecycleBuffDecompQP(d);
  eval.Pool().RecycleBuffDecompQP(decomp);
}

}  // namespace
}  // namespace lattice::rlwe
