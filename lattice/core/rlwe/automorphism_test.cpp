/*
 * Tests the evaluator's automorphisms on several parameter sets. Each GaloisContext builds Galois
 * keys for three elements and an evaluator over them. The tests check decryption to msg(X^galEl)
 * within a noise bound, agreement of the NTT and coefficient domains, and that the hoisted and
 * lazy forms match the plain one. They also check that prepared keys give the key's exact words on
 * every CPU level, as well as the identity, lower-level and in-place outputs and the error paths.
 * Contexts are function-local statics, built once and shared across tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lattice/core/rlwe/evaluator.h"
#include "lattice/core/rlwe/evaluator_test.h"
#include "lattice/core/rlwe/prepared_galois_key.h"
#include "lattice/ring/cpu_features.h"

namespace lattice::rlwe {
namespace {

using testing::KeyContext;

// A context with Galois keys for a few elements and an evaluator over them.
struct GaloisContext {
  KeyContext ctx;
  std::vector<uint64_t> galEls;
  int levelP;
  int w;
  std::shared_ptr<MemEvaluationKeySet> keys;

  // Keys are generated for every element in galEls with one EvaluationKeyParameters: levelP P rows
  // (-1: none) and base-2 decomposition w (0: none, as in the "no base 2" case).
  GaloisContext(Parameters params, int levelP_, int w_) : ctx(std::move(params)), levelP(levelP_), w(w_) {
    const Parameters& p = ctx.params;
    galEls = {p.GaloisElement(1), p.GaloisElement(-3), p.GaloisElementOrderTwoOrthogonalSubgroup()};
    EvaluationKeyParameters ep;
    ep.LevelP = levelP;
    ep.BaseTwoDecomposition = w;
    auto gks = ctx.kgen->GenGaloisKeysNew(galEls, *ctx.sk, std::vector<EvaluationKeyParameters>{ep});
    keys = std::make_shared<MemEvaluationKeySet>(NewMemEvaluationKeySet(nullptr, gks));
  }

  Evaluator evaluator() const { return NewEvaluator(ctx.params, keys); }

  // msg(X^galEl) in coefficient form at level.
  ring::Poly image(const ring::Poly& msg, int level, uint64_t galEl) const {
    const ring::Ring rQ = ctx.params.RingQ().AtLevel(level);
    ring::Poly out = rQ.NewPoly();
    rQ.Automorphism(msg, galEl, out);
    return out;
  }

  // The expected noise ceiling is the fresh-encryption bound plus the gadget-product bound at this
  // level, levelP and w.
  double bound(int level) const {
    return ctx.params.NoiseBound() + testing::gadgetNoiseBound(ctx.params, level, levelP, w);
  }
};

const GaloisContext& gate() {
  // The gate context has no P and base 2^7.
  static const GaloisContext c(testing::gateParams(true), -1, 7);
  return c;
}
// pCount 1 or 2 selects that many P rows; any other value gives the no-P context with base 2^12.
// Control passes all three declarations on every call, so the first call builds all three
// contexts.
const GaloisContext& chain(int pCount) {
  static const GaloisContext c1(testing::chainParams(1, true), 0, 0);
  static const GaloisContext c2(testing::chainParams(2, true), 1, 0);
  static const GaloisContext c0(testing::chainParams(0, true), -1, 12);
  return pCount == 1 ? c1 : pCount == 2 ? c2 : c0;
}
// Keys of neither a P level nor base-2 digits on parameters that have a P modulus.
const GaloisContext& keyWithoutP() {
  // The keys use no P level (-1) even though these parameters have a P modulus.
  static const GaloisContext c(testing::chainParams(1, true), -1, 0);
  return c;
}

TEST(Automorphism, DecryptsToThePermutedMessage) {
  struct Case {
    const char* name;
    const GaloisContext* g;
  };
  const Case cases[] = {
      {"gate, base 2^7", &gate()},
      {"3 Q, no P, base 2^12", &chain(0)},
      {"3 Q, 1 P", &chain(1)},
      {"3 Q, 2 P", &chain(2)},
      {"3 Q, 1 P, keys without P, no base 2", &keyWithoutP()},
  };
  // The seed is incremented before each encryption, so every message and ciphertext differs.
  uint64_t seed = 1;
  for (const Case& c : cases) {
    const Evaluator eval = c.g->evaluator();
    const int level = c.g->ctx.params.MaxLevelQ();
    for (bool isNTT : {true, false}) {
      for (uint64_t galEl : c.g->galEls) {
        ring::Poly msg;
        const Ciphertext ct = c.g->ctx.encryptUniform(level, isNTT, ++seed, msg);
        Ciphertext out = NewCiphertext(c.g->ctx.params, 1, level);
        ASSERT_FALSE(eval.Automorphism(ct, galEl, out)) << c.name;
        EXPECT_EQ(out.MetaData->IsNTT, isNTT);
        const int64_t noise = c.g->ctx.noise(out, c.g->image(msg, level, galEl));
        // The noise is a magnitude, so a negative value would signal a failed measurement.
        EXPECT_GE(noise, 0) << c.name;
        EXPECT_LE(static_cast<double>(noise), c.g->bound(level))
            << c.name << ", galEl " << galEl << (isNTT ? ", NTT" : ", coefficients");
      }
    }
  }
}

// The NTT-form and coefficient-form inputs give the same ciphertext up to the domain.
TEST(Automorphism, DomainsAgree) {
  // ctCoef is ctNTT with an INTT applied, so both hold the same message and randomness. After a
  // forward NTT of outCoef, the two outputs must be equal.
  for (const GaloisContext* g : {&gate(), &chain(1)}) {
    const Parameters& params = g->ctx.params;
    const int level = params.MaxLevelQ();
    const ring::Ring rQ = params.RingQ().AtLevel(level);
    const Evaluator eval = g->evaluator();
    ring::Poly msg;
    const Ciphertext ctNTT = g->ctx.encryptUniform(level, true, 77, msg);
    Ciphertext ctCoef = ctNTT.CopyNew();
    for (ring::Poly& p : ctCoef.Value) rQ.INTT(p, p);
    ctCoef.MetaData->IsNTT = false;

    Ciphertext outNTT = NewCiphertext(params, 1, level);
    Ciphertext outCoef = NewCiphertext(params, 1, level);
    ASSERT_FALSE(eval.Automorphism(ctNTT, g->galEls[1], outNTT));
    ASSERT_FALSE(eval.Automorphism(ctCoef, g->galEls[1], outCoef));
    EXPECT_FALSE(outCoef.MetaData->IsNTT);
    for (ring::Poly& p : outCoef.Value) rQ.NTT(p, p);
    EXPECT_TRUE(outCoef.Value.Equal(outNTT.Value));
  }
}

// The hoisted form over a decomposition of c1 gives the plain result word for word, in
// place as well; the lazy form divided by P gives the hoisted one.
TEST(Automorphism, HoistedAndLazyAgreeWithPlain) {
  for (const GaloisContext* g : {&chain(1), &chain(2)}) {
    const Parameters& params = g->ctx.params;
    const Evaluator eval = g->evaluator();
    // Level 1 checks the hoisted and lazy forms below the maximum level, where the decomposition
    // is smaller.
    for (int level : {2, 1}) {
      ring::Poly msg;
      const Ciphertext ct = g->ctx.encryptUniform(level, true, 300 + static_cast<uint64_t>(level), msg);
      std::vector<ringqp::Poly> decomp = eval.Pool().GetBuffDecompQP(params, level, g->levelP);
      eval.DecomposeNTT(level, g->levelP, g->levelP + 1, ct.Value[1], true, decomp);
      for (uint64_t galEl : g->galEls) {
        Ciphertext plain = NewCiphertext(params, 1, level);
        ASSERT_FALSE(eval.Automorphism(ct, galEl, plain));
        Ciphertext hoisted = NewCiphertext(params, 1, level);
        ASSERT_FALSE(eval.AutomorphismHoisted(level, ct, decomp, galEl, hoisted));
        EXPECT_TRUE(hoisted.Equal(plain)) << "level " << level << ", galEl " << galEl;

        Ciphertext inPlace = ct.CopyNew();
        // In place must work, because automorphismFinish reads ctIn.Value[0] before it writes
        // opOut.
        ASSERT_FALSE(eval.AutomorphismHoisted(level, inPlace, decomp, galEl, inPlace));
        EXPECT_TRUE(inPlace.Equal(plain));

        auto md = std::make_shared<MetaData>(*ct.MetaData);
        structs::Vector<ringqp::Poly> v;
        for (int k = 0; k < 2; ++k) v.push_back(detail::newPolyQP(params, level, g->levelP));
        Element<ringqp::Poly> ctQP(md, std::move(v));
        // The lazy output is P times the result. Dividing each part by P with ModDownQPtoQNTT must
        // reproduce the hoisted ciphertext exactly.
        ASSERT_FALSE(eval.AutomorphismHoistedLazy(level, ct, decomp, galEl, ctQP));
        Ciphertext divided = NewCiphertext(params, 1, level);
        for (int k = 0; k < 2; ++k)
          eval.ModDownQPtoQNTT(level, g->levelP, ctQP.Value[k].Q, ctQP.Value[k].P, divided.Value[k]);
        EXPECT_TRUE(divided.Value.Equal(hoisted.Value)) << "level " << level << ", galEl " << galEl;
      }
      // The decomposition buffers go back to the pool once each level is done.
      eval.Pool().RecycleBuffDecompQP(decomp);
    }
  }
}

// One 29-bit modulus and base 2^1: 29 digits, more than one 64-bit sum holds, so the
// unprepared key takes the general kernel and the packed one reduces between passes.
const GaloisContext& narrowDigits() {
  // The lambda builds the parameters first, because GaloisContext takes a finished Parameters
  // value.
  static const GaloisContext c = [] {
    ParametersLiteral lit;
    lit.LogN = 10;
    lit.Q = std::vector<uint64_t>{536856577};
    lit.NTTFlag = true;
    auto [p, err] = NewParametersFromLiteral(lit);
    if (err) throw std::runtime_error(err.Message());
    // With w = 1 and a 29-bit modulus, each polynomial has 29 digits.
    return GaloisContext(p, -1, 1);
  }();
  return c;
}

// A prepared key gives the ciphertext of the key it was made from, word for word, in
// both domains, in place, on every CPU level; it is packed at the 32-bit kernel's shape
// only, and a value of its own: a key changed after preparing leaves it as it was.
TEST(Automorphism, PreparedKeyGivesTheWordsOfTheKey) {
  struct Case {
    const char* name;
    const GaloisContext* g;
    bool packed;
    bool folded;  // made for its modulus
  };
  const Case cases[] = {
      {"gate, base 2^7", &gate(), true, true},
      {"29-bit modulus, base 2^1", &narrowDigits(), true, false},  // 29 digits: more than one pass
      {"3 Q, no P, base 2^12", &chain(0), false, false},
      {"3 Q, 1 P", &chain(1), false, false},
      {"3 Q, 1 P, keys without P, no base 2", &keyWithoutP(), false, false},
  };
  uint64_t seed = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Evaluator eval = c.g->evaluator();
    const int level = c.g->ctx.params.MaxLevelQ();
    const uint64_t q = c.g->ctx.params.RingQ().SubRings()[0]->Modulus;
    for (uint64_t galEl : c.g->galEls) {
      const std::shared_ptr<const GaloisKey> key = *c.g->keys->GetGaloisKey(galEl);
      // Without a modulus a prepared key is never folded. With q it is folded only in the cases
      // marked so.
      const PreparedGaloisKey forms[] = {PreparedGaloisKey::From(*key), PreparedGaloisKey::From(*key, q)};
      EXPECT_FALSE(forms[0].Folded());
      EXPECT_EQ(forms[1].Folded(), c.folded);
      for (const PreparedGaloisKey& prepared : forms) {
        EXPECT_EQ(prepared.Packed(), c.packed);
        EXPECT_EQ(prepared.GaloisElement(), galEl);
        for (bool isNTT : {true, false}) {
          ring::Poly msg;
          const Ciphertext ct = c.g->ctx.encryptUniform(level, isNTT, ++seed, msg);
          Ciphertext want = NewCiphertext(c.g->ctx.params, 1, level);
          ASSERT_FALSE(eval.Automorphism(ct, galEl, want));
          // Each CPU-level cap limits which kernel runs, and every level must give exactly the
          // words of the lookup form.
          for (ring::CPULevel cpu : {ring::CPULevel::AVX512IFMA, ring::CPULevel::AVX2, ring::CPULevel::Scalar}) {
            ring::ScopedCPULevelCap cap(cpu);
            Ciphertext got = NewCiphertext(c.g->ctx.params, 1, level);
            ASSERT_FALSE(eval.Automorphism(ct, prepared, got));
            EXPECT_TRUE(got.Equal(want)) << "galEl " << galEl << (isNTT ? ", NTT" : ", coefficients");
            Ciphertext inPlace = ct.CopyNew();
            ASSERT_FALSE(eval.Automorphism(inPlace, prepared, inPlace));
            EXPECT_TRUE(inPlace.Equal(want));
          }
        }
      }
    }
    // Changed after preparing: in place and replaced.
    const uint64_t galEl = c.g->galEls[0];
    // The copy is a key separate from the key set's, so changing it leaves the evaluator's keys
    // and want intact.
    GaloisKey key = (*c.g->keys->GetGaloisKey(galEl))->CopyNew();
    const PreparedGaloisKey prepared = PreparedGaloisKey::From(key);
    ring::Poly msg;
    const Ciphertext ct = c.g->ctx.encryptUniform(level, true, ++seed, msg);
    Ciphertext want = NewCiphertext(c.g->ctx.params, 1, level);
    ASSERT_FALSE(eval.Automorphism(ct, galEl, want));
    // The key is changed in place by a flipped bit, then one entry is replaced wholesale. The
    // prepared key must still give want, computed before the changes.
    key.Value[0][0][0].Q.Coeffs[0][1] ^= 1;
    key.Value[0][0][1] = key.Value[0][0][0];
    Ciphertext got = NewCiphertext(c.g->ctx.params, 1, level);
    ASSERT_FALSE(eval.Automorphism(ct, prepared, got));
    EXPECT_TRUE(got.Equal(want));
  }
}

// A packed key of another ring degree stops the program.
TEST(Automorphism, PreparedKeyOfAnotherRingStops) {
  const GaloisContext& g = gate();
  // Prepared without a modulus, the gate key is packed for N = 1024. An evaluator with LogN 9 and
  // the same modulus must stop on the degree check.
  const PreparedGaloisKey prepared = PreparedGaloisKey::From(**g.keys->GetGaloisKey(g.galEls[0]));
  ASSERT_TRUE(prepared.Packed());
  ParametersLiteral lit;
  lit.LogN = 9;
  lit.Q = std::vector<uint64_t>{134215681};
  lit.NTTFlag = true;
  auto [p, err] = NewParametersFromLiteral(lit);
  ASSERT_FALSE(err);
  const Evaluator eval = NewEvaluator(p, g.keys);
  Ciphertext small = NewCiphertext(p, 1, 0);
  EXPECT_THROW((void)eval.Automorphism(small, prepared, small), Panic);
}

TEST(Automorphism, InPlaceAndAtTheLowerLevel) {
  const GaloisContext& g = chain(1);
  const Evaluator eval = g.evaluator();
  const uint64_t galEl = g.galEls[0];
  ring::Poly msg;
  const Ciphertext ct = g.ctx.encryptUniform(2, true, 5, msg);

  Ciphertext inPlace = ct.CopyNew();
  ASSERT_FALSE(eval.Automorphism(inPlace, galEl, inPlace));
  Ciphertext out = NewCiphertext(g.ctx.params, 1, 2);
  ASSERT_FALSE(eval.Automorphism(ct, galEl, out));
  EXPECT_TRUE(inPlace.Equal(out));

  Ciphertext low = NewCiphertext(g.ctx.params, 1, 1);
  // IsBatched is set on the output so that the metadata check shows opOut taking ct's metadata in
  // full.
  low.MetaData->IsBatched = true;
  ASSERT_FALSE(eval.Automorphism(ct, galEl, low));
  EXPECT_EQ(low.Level(), 1);
  EXPECT_TRUE(low.MetaData->Equal(*ct.MetaData));
  ring::Poly msgLow = msg.CopyNew();
  // msg is cut to one row, so that the expected image is computed at level 1.
  msgLow.Resize(1);
  EXPECT_LE(static_cast<double>(g.ctx.noise(low, g.image(msgLow, 1, galEl))), g.bound(1));
}

TEST(Automorphism, IdentityNeedsNoKey) {
  const KeyContext& ctx = gate().ctx;
  // The evaluator has no key set, so any key lookup would fail. galEl 1 must return before any
  // lookup.
  const Evaluator eval = NewEvaluator(ctx.params);
  ring::Poly msg;
  const Ciphertext ct = ctx.encryptUniform(0, true, 9, msg);
  Ciphertext out = NewCiphertext(ctx.params, 1, 0);
  ASSERT_FALSE(eval.Automorphism(ct, 1, out));
  EXPECT_TRUE(out.Equal(ct));
  Ciphertext same = ct.CopyNew();
  ASSERT_FALSE(eval.Automorphism(same, 1, same));
  EXPECT_TRUE(same.Equal(ct));
  // An empty decomposition is accepted, because galEl 1 returns before c1DecompQP is read.
  ASSERT_FALSE(eval.AutomorphismHoisted(0, ct, {}, 1, out));
  EXPECT_TRUE(out.Equal(ct));
}

TEST(Automorphism, Errors) {
  const GaloisContext& g = chain(2);
  const Parameters& params = g.ctx.params;
  const Evaluator eval = g.evaluator();
  ring::Poly msg;
  const Ciphertext ct = g.ctx.encryptUniform(2, true, 13, msg);
  // This element has no key in the set. The expected message is the key set's own lookup error,
  // followed by the element's description.
  const uint64_t missing = params.GaloisElement(7);
  const std::string lookup = g.keys->GetGaloisKey(missing).error().Message() + ": key for galEl " +
                             std::to_string(missing) + " = 5^{7} key is missing";

  Ciphertext out = NewCiphertext(params, 1, 2);
  const Ciphertext before = out.CopyNew();
  EXPECT_EQ(eval.Automorphism(ct, missing, out).Message(), "cannot apply Automorphism: " + lookup);
  // A failed call leaves the output exactly as it was.
  EXPECT_TRUE(out.Equal(before));

  Ciphertext deg2 = NewCiphertext(params, 2, 2);
  EXPECT_EQ(eval.Automorphism(deg2, g.galEls[0], out).Message(),
            "cannot apply Automorphism: input and output Ciphertext must be of degree 1");
  EXPECT_EQ(eval.Automorphism(ct, g.galEls[0], deg2).Message(),
            "cannot apply Automorphism: input and output Ciphertext must be of degree 1");

  std::vector<ringqp::Poly> decomp = eval.Pool().GetBuffDecompQP(params, 2, 1);
  eval.DecomposeNTT(2, 1, 2, ct.Value[1], true, decomp);
  EXPECT_EQ(eval.AutomorphismHoisted(2, deg2, decomp, g.galEls[0], out).Message(),
            "cannot apply AutomorphismHoisted: input and output Ciphertext must be of degree 1");
  EXPECT_EQ(eval.AutomorphismHoisted(2, ct, decomp, missing, out).Message(),
            "cannot apply AutomorphismHoisted: " + lookup);

  auto md = std::make_shared<MetaData>(*ct.MetaData);
  structs::Vector<ringqp::Poly> v;
  for (int k = 0; k < 2; ++k) v.push_back(detail::newPolyQP(params, 2, 0));
  Element<ringqp::Poly> ctQP(md, std::move(v));
  const Element<ringqp::Poly> qpBefore = ctQP;
  EXPECT_EQ(eval.AutomorphismHoistedLazy(2, ct, decomp, missing, ctQP).Message(),
            "cannot apply AutomorphismHoistedLazy: " + lookup);
  // ctQP was built with P level 0 while the keys have P level 1, so the lazy form rejects it
  // before writing.
  EXPECT_EQ(eval.AutomorphismHoistedLazy(2, ct, decomp, g.galEls[0], ctQP).Message(),
            "ctQP.LevelP()=0 < GaloisKey[" + std::to_string(g.galEls[0]) + "].LevelP()=1");
  // Neither failed lazy call changed ctQP.
  EXPECT_TRUE(ctQP.Equal(qpBefore));
  eval.Pool().RecycleBuffDecompQP(decomp);
}

}  // namespace
}  // namespace lattice::rlwe
