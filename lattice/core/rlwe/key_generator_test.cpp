/*
 * Tests key generation: secret keys, public keys, evaluation keys (plain, compressed,
 * relinearization and Galois), keys whose input comes from a smaller ring, and the panics raised
 * on misuse or on keys without rows. Two helpers turn a key back into plain coefficients and
 * measure how far each gadget entry is from an exact key switch, using centredRowsInfNorm. The
 * fixture builds three parameter sets, each with a generator and one secret key, once per suite.
 * Every test shares those secrets and draws any further secret from the same generator.
 */
#include "lattice/core/rlwe/key_generator.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/core/rlwe/encryptor_test.h"
#include "lattice/ring/ringqp/uniform_sampler.h"
#include "lattice/utils/sampling/keyed_prng.h"

namespace lattice::rlwe {
namespace {

using testing::centredRowsInfNorm;
using testing::panicMessage;

// A copy of the key in plain coefficient form (Montgomery and NTT undone on both parts).
ringqp::Poly plainKey(const Parameters& params, const SecretKey& sk) {
  // The ring is cut to the key's own levels, so the inverse transforms touch exactly the rows the
  // key holds.
  const ringqp::Ring r = params.RingQP().AtLevel(sk.LevelQ(), sk.LevelP());
  // Works on a copy, because the shared key must stay in NTT and Montgomery form for the other
  // tests.
  ringqp::Poly s = sk.Value.CopyNew();
  r.IMForm(s, s);
  r.INTT(s, s);
  return s;
}

// The largest error of the evaluation key from skIn to skOut: for every entry (i, j),
// b + a·s_out - P·2^(w·j)·s_in on the Q rows of digit i, taken back to plain
// coefficients; -1 when its rows do not hold one small integer (Q and P alike).
int64_t evaluationKeyError(const Parameters& params, const EvaluationKey& evk, const ring::Poly& skIn,
                           const ringqp::Poly& skOut) {
  // digit is the number of Q moduli in one RNS digit: levelP+1 when P moduli are used, else one.
  // For example, levelQ 2 with levelP 1 gives digit 2, so row 0 checks Q rows 0 and 1 and row 1
  // checks Q row 2.
  const int levelQ = evk.LevelQ(), levelP = evk.LevelP();
  const int w = evk.BaseTwoDecomposition;
  const ringqp::Ring r = params.RingQP().AtLevel(levelQ, levelP);
  const std::vector<uint64_t> Q = params.Q(), P = params.P();
  mpz_class bigP = 1;
  // bigP is the product of the P moduli up to levelP. It stays 1 at levelP -1, so the gadget
  // factor is then just 2^(w·j).
  for (int k = 0; k <= levelP; ++k) bigP *= static_cast<unsigned long>(P[static_cast<size_t>(k)]);
  const int digit = levelP < 0 ? 1 : levelP + 1;

  int64_t worst = 0;
  for (size_t i = 0; i < evk.Value.size(); ++i) {
    for (size_t j = 0; j < evk.Value[i].size(); ++j) {
      const VectorQP& e = evk.Value[i][j];
      // -2 flags an entry that does not hold the two polynomials (b, a), such as a compressed one.
      // The callers' check for a positive result then fails.
      if (e.size() != 2) return -2;
      ringqp::Poly t = e[0].CopyNew();
      // t becomes b + a·s_out. Both keys are in NTT and Montgomery form, so this is a
      // coefficient-wise product.
      r.MulCoeffsMontgomeryThenAdd(e[1], skOut, t);
      // k stops at levelQ because the last digit may be short: with digit 2 and levelQ 2, row 1
      // covers only k = 2.
      for (int k = static_cast<int>(i) * digit; k < static_cast<int>(i + 1) * digit && k <= levelQ; ++k) {
        const uint64_t q = Q[static_cast<size_t>(k)];
        // GMP holds P·2^(w·j) exactly before it is reduced mod q; the shift can exceed 64 bits
        // well before the reduction.
        mpz_class g = bigP << static_cast<unsigned>(w * static_cast<int>(j));
        g %= static_cast<unsigned long>(q);
        const uint64_t gk = g.get_ui();
        auto& row = t.Q.Coeffs[static_cast<size_t>(k)];
        const auto& s = skIn.Coeffs[static_cast<size_t>(k)];
        for (size_t x = 0; x < row.size(); ++x) {
          // The 128-bit product avoids overflow before reduction. gk is a plain residue, so
          // gk·s_in keeps the Montgomery form of s_in, matching t.
          const uint64_t m = static_cast<uint64_t>((static_cast<unsigned __int128>(gk) * s[x]) % q);
          // Adding q first keeps the unsigned subtraction non-negative, since both row[x] and m
          // are below q.
          row[x] = (row[x] + q - m) % q;
        }
      }
      // Montgomery form is undone before the NTT, so the norm below sees the plain error
      // coefficients.
      r.IMForm(t, t);
      r.INTT(t, t);
      const int64_t nQ = centredRowsInfNorm(Q, t.Q, levelQ);
      // A negative norm means the Q rows do not agree on one small integer, so the entry is not an
      // encryption under skOut.
      if (nQ < 0) return -1;
      if (levelP >= 0) {
        // No gadget term is subtracted on the P rows, so they must hold the same error as the Q
        // rows.
        const int64_t nP = centredRowsInfNorm(P, t.P, levelP);
        if (nP != nQ) return -1;
      }
      worst = std::max(worst, nQ);
    }
  }
  return worst;
}

// Builds EvaluationKeyParameters from the case tables; an empty optional leaves that field to the
// generator's default.
EvaluationKeyParameters evkp(std::optional<int> levelQ, std::optional<int> levelP, std::optional<int> w,
                             bool compressed) {
  EvaluationKeyParameters p;
  p.LevelQ = levelQ;
  p.LevelP = levelP;
  p.BaseTwoDecomposition = w;
  p.Compressed = compressed;
  return p;
}

// A parameter set together with the generator and the secret key drawn from it.
struct Setting {
  Parameters params;
  KeyGenerator kgen;
  std::shared_ptr<SecretKey> sk;
};

class KeyGeneratorTest : public ::testing::Test {
 protected:
  // The settings are built once for the whole suite, so every test reads the same three secret
  // keys.
  static void SetUpTestSuite() {
    auto make = [](Parameters p) {
      KeyGenerator kgen = NewKeyGenerator(p);
      auto sk = kgen.GenSecretKeyNew();
      return std::make_shared<Setting>(Setting{p, kgen, sk});
    };
    // The gate parameters have no P modulus (PCount() == 0 in the first test). chain1 and chain2
    // carry one and two P moduli.
    gate_ = make(testing::gateParams(true));
    chain1_ = make(testing::chainParams(1));
    chain2_ = make(testing::chainParams(2));
  }
  static void TearDownTestSuite() {
    gate_.reset();
    chain1_.reset();
    chain2_.reset();
  }
  static inline std::shared_ptr<Setting> gate_, chain1_, chain2_;
};

// Checks the gate and chain2 settings; the trace shows their P count on failure.
TEST_F(KeyGeneratorTest, SecretKeysAreTernaryInNTTAndMontgomeryForm) {
  for (const auto& s : {gate_, chain2_}) {
    const Parameters& params = s->params;
    SCOPED_TRACE(params.PCount());
    const SecretKey& sk = *s->sk;
    EXPECT_EQ(sk.LevelQ(), params.MaxLevelQ());
    EXPECT_EQ(sk.LevelP(), params.MaxLevelP());

    const ringqp::Poly plain = plainKey(params, sk);
    // A centred norm of exactly 1 means every coefficient is -1, 0 or 1, at least one is non-zero,
    // and all Q rows agree.
    EXPECT_EQ(centredRowsInfNorm(params.Q(), plain.Q, sk.LevelQ()), 1);
    int nonZero = 0;
    // Only row 0 is counted; the norm check above already ties the other rows to it.
    for (uint64_t c : plain.Q.Coeffs[0]) nonZero += c != 0;
    // Probability 2/3 of a non-zero coefficient: 683 expected out of 1024.
    EXPECT_GT(nonZero, 600);
    EXPECT_LT(nonZero, 760);
    if (params.PCount() == 0) {
      EXPECT_TRUE(sk.Value.P.Coeffs.empty());
    } else {
      // The P part holds the same small coefficients.
      for (int i = 0; i <= sk.LevelP(); ++i) {
        const uint64_t p = params.P()[static_cast<size_t>(i)], q = params.Q()[0];
        for (size_t j = 0; j < plain.Q.Coeffs[0].size(); ++j) {
          const uint64_t a = plain.Q.Coeffs[0][j], b = plain.P.Coeffs[static_cast<size_t>(i)][j];
          // Both sides map to -1, 0 or 1. A P coefficient outside {0, 1, p-1} maps to 9, which no
          // Q coefficient maps to, so the assertion fails.
          ASSERT_EQ(a == 0 ? 0 : (a == 1 ? 1 : -1), b == 0 ? 0 : (b == 1 ? 1 : (b == p - 1 ? -1 : 9))) << j;
          // Row 0 must hold 0, 1 or q-1, the residues of -1, 0 and 1.
          ASSERT_TRUE(a <= 1 || a == q - 1);
        }
      }
    }
  }
}

TEST_F(KeyGeneratorTest, PublicKeyIsASmallEncryptionOfZero) {
  for (const auto& s : {gate_, chain2_}) {
    const Parameters& params = s->params;
    SCOPED_TRACE(params.PCount());
    auto pk = s->kgen.GenPublicKeyNew(*s->sk);
    // The public key is the pair (b, a).
    ASSERT_EQ(pk->Value.size(), 2u);
    EXPECT_EQ(pk->LevelQ(), params.MaxLevelQ());
    EXPECT_EQ(pk->LevelP(), params.MaxLevelP());

    // b + a·s = e, with the key and both halves in NTT and Montgomery form.
    const ringqp::Ring r = params.RingQP();
    ringqp::Poly t = pk->Value[0].CopyNew();
    r.MulCoeffsMontgomeryThenAdd(pk->Value[1], s->sk->Value, t);
    r.IMForm(t, t);
    r.INTT(t, t);
    const int64_t e = centredRowsInfNorm(params.Q(), t.Q, params.MaxLevelQ());
    // A zero norm would mean no error was added; 19 is this test's cap on the error sampled for a
    // key.
    EXPECT_GT(e, 0);
    EXPECT_LE(e, 19);
    if (params.PCount() > 0) {
      EXPECT_EQ(centredRowsInfNorm(params.P(), t.P, params.MaxLevelP()), e);
    }
  }
}

// rows is the number of RNS digits and cols the number of base-2 columns in each. Example: chain2
// has levelQ 2 and levelP 1, so digits of two Q moduli give 2 rows, and w = 0 gives one column
// each. At P level -1 each Q modulus is its own row, giving 3.
TEST_F(KeyGeneratorTest, EvaluationKeysSwitchBetweenKeys) {
  struct Case {
    std::string name;
    std::shared_ptr<Setting> s;
    EvaluationKeyParameters evkParams;
    bool useParams;
    int rows;
    std::vector<int> cols;
    int levelQ, levelP;
  };
  const std::vector<Case> cases = {
      {"no settings: maximum levels, w = 0", chain2_, {}, false, 2, {1, 1}, 2, 1},
      {"LevelQ 0 only", chain2_, evkp(0, {}, {}, false), true, 1, {1}, 0, 1},
      {"one P modulus, w = 10", chain1_, evkp({}, {}, 10, false), true, 3, {5, 4, 4}, 2, 0},
      {"two P moduli ignore w", chain2_, evkp({}, {}, 10, false), true, 2, {1, 1}, 2, 1},
      {"without P at P level -1", chain2_, evkp({}, -1, {}, false), true, 3, {1, 1, 1}, 2, -1},
      {"gate parameters, w = 7", gate_, evkp({}, {}, 7, false), true, 1, {4}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parameters& params = c.s->params;
    auto skOut = c.s->kgen.GenSecretKeyNew();
    std::vector<EvaluationKeyParameters> ep;
    if (c.useParams) ep.push_back(c.evkParams);
    // An empty list makes the generator pick its defaults: maximum levels and w = 0, as the first
    // case expects.
    auto evk = c.s->kgen.GenEvaluationKeyNew(*c.s->sk, *skOut, ep);
    EXPECT_EQ(evk->BaseRNSDecompositionVectorSize(), c.rows);
    EXPECT_EQ(evk->BaseTwoDecompositionVectorSize(), c.cols);
    EXPECT_EQ(evk->LevelQ(), c.levelQ);
    EXPECT_EQ(evk->LevelP(), c.levelP);
    EXPECT_FALSE(evk->IsCompressed());
    EXPECT_FALSE(evk->Seed.has_value());
    // The input secret's Q part is passed, because the gadget term is subtracted only on Q rows.
    const int64_t e = evaluationKeyError(params, *evk, c.s->sk->Value.Q, skOut->Value);
    EXPECT_GT(e, 0);
    EXPECT_LE(e, 19);
  }
}

// An input key of half the degree enters as s(X^2): its NTT slots repeated twice.
TEST_F(KeyGeneratorTest, InputKeyOfASmallerRingDegree) {
  const Parameters& params = chain2_->params;
  ParametersLiteral lit;
  // LogN 9 gives 512 coefficients, half of chain2's degree, over the same Q and P.
  lit.LogN = 9;
  lit.Q = params.Q();
  lit.P = params.P();
  const Parameters small = testing::mustParams(lit);
  auto skSmall = NewKeyGenerator(small).GenSecretKeyNew();

  auto evk = chain2_->kgen.GenEvaluationKeyNew(*skSmall, *chain2_->sk);

  // s(X^2) built from the plain coefficients, then NTT and Montgomery form over Q.
  const ringqp::Poly plainSmall = plainKey(small, *skSmall);
  const ring::Ring& rQ = params.RingQ();
  ring::Poly sIn = rQ.NewPoly();
  for (int i = 0; i <= rQ.Level(); ++i) {
    for (size_t j = 0; j < plainSmall.Q.Coeffs[0].size(); ++j) {
      // Coefficient j of s goes to index 2j, which is s(X^2); the odd indices stay zero from
      // NewPoly.
      sIn.Coeffs[static_cast<size_t>(i)][2 * j] = plainSmall.Q.Coeffs[static_cast<size_t>(i)][j];
    }
  }
  // NTT then Montgomery form, the form in which the generator stores key polynomials.
  rQ.NTT(sIn, sIn);
  rQ.MForm(sIn, sIn);
  const int64_t e = evaluationKeyError(params, *evk, sIn, chain2_->sk->Value);
  EXPECT_GT(e, 0);
  EXPECT_LE(e, 19);

  // The other way round is refused.
  KeyGenerator kgenSmall = NewKeyGenerator(small);
  // panicMessage runs the call and returns the text it panicked with. A larger input key than the
  // generator's degree must stop with a message about the ring degree.
  const std::string msg = panicMessage([&] { kgenSmall.GenEvaluationKeyNew(*chain2_->sk, *skSmall); });
  EXPECT_NE(msg.find("ring degree"), std::string::npos) << msg;
}

// The a halves of a compressed key come from the keyed stream of its seed, one pair draw
// per entry in row-then-column order; Expand must land on exactly those.
TEST_F(KeyGeneratorTest, CompressedKeyExpandsToTheKeyOfItsSeed) {
  struct Case {
    std::string name;
    std::shared_ptr<Setting> s;
    EvaluationKeyParameters evkParams;
  };
  const std::vector<Case> cases = {
      {"two P moduli", chain2_, evkp({}, {}, {}, true)},
      {"one P modulus, w = 10", chain1_, evkp({}, {}, 10, true)},
      {"gate parameters, w = 7", gate_, evkp({}, {}, 7, true)},
      {"LevelQ 1", chain2_, evkp(1, {}, {}, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parameters& params = c.s->params;
    auto skOut = c.s->kgen.GenSecretKeyNew();
    const EvaluationKeyParameters ep[] = {c.evkParams};
    auto evk = c.s->kgen.GenEvaluationKeyNew(*c.s->sk, *skOut, ep);
    // A compressed key keeps only b in each entry and the seed that regenerates every a.
    ASSERT_TRUE(evk->IsCompressed());
    ASSERT_TRUE(evk->Seed.has_value());
    for (const auto& row : evk->Value) {
      for (const VectorQP& e : row) EXPECT_EQ(e.size(), 1u);
    }

    // The full key of the same seed, drawn here entry by entry.
    auto keyed = sampling::NewKeyedPRNG(*evk->Seed);
    ASSERT_TRUE(keyed);
    // The sampler is cut to the key's levels so that each draw fills exactly the rows the entries
    // hold.
    ringqp::UniformSampler us = ringqp::NewUniformSampler(std::shared_ptr<sampling::PRNG>(std::move(*keyed)),
                                                          params.RingQP())
                                    .AtLevel(evk->LevelQ(), evk->LevelP());
    EvaluationKey want;
    want.BaseTwoDecomposition = evk->BaseTwoDecomposition;
    want.Value.resize(evk->Value.size());
    // Rows, then columns, one draw each: reordering these loops would shift which draw lands in
    // which entry.
    for (size_t i = 0; i < evk->Value.size(); ++i) {
      for (const VectorQP& e : evk->Value[i]) {
        VectorQP full;
        full.push_back(e[0].CopyNew());
        ringqp::Poly a = NewVectorQP(params, 1, evk->LevelQ(), evk->LevelP())[0];
        us.Read(a);
        full.push_back(std::move(a));
        want.Value[i].push_back(std::move(full));
      }
    }

    // Expand works on a copy, so the compressed key stays as generated.
    EvaluationKey expanded = evk->CopyNew();
    // Expand returns an Error, which tests false on success.
    ASSERT_FALSE(expanded.Expand(params));
    EXPECT_FALSE(expanded.IsCompressed());
    // Comparing serialized bytes checks every row of both polynomials in every entry at once.
    auto got = expanded.MarshalBinary();
    auto ref = want.MarshalBinary();
    ASSERT_TRUE(got && ref);
    EXPECT_TRUE(*got == *ref);

    // And b was made under that a.
    const int64_t e = evaluationKeyError(params, expanded, c.s->sk->Value.Q, skOut->Value);
    EXPECT_GT(e, 0);
    EXPECT_LE(e, 19);
  }
}

// Two calls with the same keys and parameters must still draw different seeds, so their a halves
// differ.
TEST_F(KeyGeneratorTest, CompressedKeysOfOneGeneratorDrawFreshSeeds) {
  const EvaluationKeyParameters ep[] = {evkp({}, {}, {}, true)};
  auto a = chain2_->kgen.GenEvaluationKeyNew(*chain2_->sk, *chain2_->sk, ep);
  auto b = chain2_->kgen.GenEvaluationKeyNew(*chain2_->sk, *chain2_->sk, ep);
  EXPECT_NE(*a->Seed, *b->Seed);
}

TEST_F(KeyGeneratorTest, RelinearizationKeySwitchesFromTheSquare) {
  const Parameters& params = chain2_->params;
  const SecretKey& sk = *chain2_->sk;
  auto rlk = chain2_->kgen.GenRelinearizationKeyNew(sk);
  ring::Poly s2 = params.RingQ().NewPoly();
  // s·s of two Montgomery-form polynomials stays in Montgomery form, matching what
  // evaluationKeyError expects of skIn.
  params.RingQ().MulCoeffsMontgomery(sk.Value.Q, sk.Value.Q, s2);
  const int64_t e = evaluationKeyError(params, *rlk, s2, sk.Value);
  EXPECT_GT(e, 0);
  EXPECT_LE(e, 19);
}

TEST_F(KeyGeneratorTest, GaloisKeysCarryTheirElementAndRootOrder) {
  const Parameters& params = chain2_->params;
  const SecretKey& sk = *chain2_->sk;
  // 5 appears twice, to check that repeated elements still get separate key objects.
  const std::vector<uint64_t> els = {5, 25, 5};
  const EvaluationKeyParameters ep[] = {evkp(1, {}, {}, false)};
  auto gks = chain2_->kgen.GenGaloisKeysNew(els, sk, ep);
  ASSERT_EQ(gks.size(), 3u);
  EXPECT_NE(gks[0].get(), gks[2].get());
  for (size_t k = 0; k < els.size(); ++k) {
    SCOPED_TRACE(els[k]);
    const GaloisKey& gk = *gks[k];
    EXPECT_EQ(gk.GaloisElement, els[k]);
    // NthRoot is 2N, the order of the roots of unity behind the negacyclic ring.
    EXPECT_EQ(gk.NthRoot, 2u * static_cast<uint64_t>(params.N()));
    EXPECT_EQ(gk.LevelQ(), 1);
    EXPECT_EQ(gk.LevelP(), params.MaxLevelP());

    // gk switches from s to s(X^(galEl^-1)).
    const uint64_t inv = params.ModInvGaloisElement(els[k]);
    ringqp::Poly skOut = sk.Value.CopyNew();
    params.RingQ().AutomorphismNTT(sk.Value.Q, inv, skOut.Q);
    params.RingP()->AutomorphismNTT(sk.Value.P, inv, skOut.P);
    const int64_t e = evaluationKeyError(params, gk, sk.Value.Q, skOut);
    EXPECT_GT(e, 0);
    EXPECT_LE(e, 19);
  }
  // No Galois elements yield no keys.
  EXPECT_TRUE(chain2_->kgen.GenGaloisKeysNew({}, sk).empty());
}

TEST_F(KeyGeneratorTest, MisuseStopsTheProgram) {
  const KeyGenerator& kgen = gate_->kgen;
  SecretKey big;
  // A key of degree 2048 at level 0 does not match the gate parameters' degree.
  big.Value.Q = ring::NewPoly(2048, 0);
  EXPECT_EQ(panicMessage([&] { kgen.GenPublicKeyNew(big); }),
            "cannot WithKey: sk ring degree does not match params ring degree");
  // LevelQ 1 is above the gate parameters' maximum Q level of 0.
  const EvaluationKeyParameters ep[] = {evkp(1, {}, {}, false)};
  EXPECT_EQ(panicMessage([&] { kgen.GenEvaluationKeyNew(*gate_->sk, *gate_->sk, ep); }),
            "level cannot be larger than max level");
}

// A key without rows holds no secret: every entry that takes one refuses it by name
// before it writes into the key it was given to fill.
TEST_F(KeyGeneratorTest, KeysWithoutRowsAreRefusedBeforeAnythingIsWritten) {
  const Parameters& params = chain2_->params;
  const KeyGenerator& kgen = chain2_->kgen;
  const SecretKey& sk = *chain2_->sk;
  SecretKey defaultKey;
  SecretKey movedFrom = sk.CopyNew();
  { const SecretKey taker(std::move(movedFrom)); }
  const std::pair<const char*, SecretKey*> rowless[] = {{"default", &defaultKey}, {"moved-from", &movedFrom}};

  // Outputs of a valid generation, which a refused call must leave as they are.
  PublicKey pk = *kgen.GenPublicKeyNew(sk);
  EvaluationKey evk = *kgen.GenEvaluationKeyNew(sk, sk);
  RelinearizationKey rlk = *kgen.GenRelinearizationKeyNew(sk);
  GaloisKey gk = *kgen.GenGaloisKeysNew(std::vector<uint64_t>{5}, sk)[0];
  // Concatenates the serialized bytes of all four outputs, so any write into any of them shows up
  // as a difference.
  const auto bytes = [&] {
    std::vector<uint8_t> all;
    for (const auto& b : {pk.MarshalBinary(), evk.MarshalBinary(), rlk.MarshalBinary(), gk.MarshalBinary()}) {
      all.insert(all.end(), b->begin(), b->end());
    }
    return all;
  };
  const std::vector<uint8_t> before = bytes();
  // galEl is the Galois element for the step 1.
  const uint64_t galEl = params.GaloisElement(1);
  const std::string noRows = " has no rows (a default or moved-from SecretKey)";

  for (const auto& [kind, empty] : rowless) {
    SCOPED_TRACE(kind);
    SecretKey& e = *empty;
    struct Case {
      const char* name;
      std::function<void()> call;
      std::string want;
    };
    const Case cases[] = {
        {"GenSecretKey", [&] { kgen.GenSecretKey(e); }, "cannot GenSecretKey: the key" + noRows},
        {"GenPublicKeyNew", [&] { kgen.GenPublicKeyNew(e); }, "cannot GenPublicKey: the key" + noRows},
        {"GenPublicKey", [&] { kgen.GenPublicKey(e, pk); }, "cannot GenPublicKey: the key" + noRows},
        {"GenEvaluationKeyNew input", [&] { kgen.GenEvaluationKeyNew(e, sk); },
         "cannot GenEvaluationKey: the input key" + noRows},
        {"GenEvaluationKeyNew output", [&] { kgen.GenEvaluationKeyNew(sk, e); },
         "cannot GenEvaluationKey: the output key" + noRows},
        {"GenEvaluationKey input", [&] { kgen.GenEvaluationKey(e, sk, evk); },
         "cannot GenEvaluationKey: the input key" + noRows},
        {"GenEvaluationKey output", [&] { kgen.GenEvaluationKey(sk, e, evk); },
         "cannot GenEvaluationKey: the output key" + noRows},
        {"GenRelinearizationKeyNew", [&] { kgen.GenRelinearizationKeyNew(e); },
         "cannot GenRelinearizationKey: the key" + noRows},
        {"GenRelinearizationKey", [&] { kgen.GenRelinearizationKey(e, rlk); },
         "cannot GenRelinearizationKey: the key" + noRows},
        {"GenGaloisKeysNew", [&] { kgen.GenGaloisKeysNew(std::vector<uint64_t>{galEl}, e); },
         "cannot GenGaloisKeysNew: the key" + noRows},
        {"GenGaloisKeysNew of no element", [&] { kgen.GenGaloisKeysNew({}, e); },
         "cannot GenGaloisKeysNew: the key" + noRows},
        {"GenGaloisKey", [&] { kgen.GenGaloisKey(galEl, e, gk); }, "cannot GenGaloisKey: the key" + noRows},
    };
    // Each call must panic with its exact message and leave all four outputs byte-for-byte as
    // before.
    for (const Case& c : cases) {
      EXPECT_EQ(panicMessage(c.call), c.want) << c.name;
      EXPECT_TRUE(bytes() == before) << c.name << " wrote into its output";
    }
  }

  // An output key short of the rows the evaluation key reads is refused by the ring, and
  // an input key of row 0 alone (the rest is rebuilt from its small coefficients) serves.
  SecretKey oneRow = sk.CopyNew();
  // Resize(0) keeps only Q row 0 of the copied secret.
  oneRow.Value.Q.Resize(0);
  // As the output key it is too short for a key at level 2.
  EXPECT_EQ(panicMessage([&] { kgen.GenEvaluationKey(sk, oneRow, evk); }),
            "polynomial has 1 rows, the ring level needs 3");
  EXPECT_TRUE(bytes() == before);
  auto skOut = kgen.GenSecretKeyNew();
  // As the input key it is accepted; the error below is measured against the full three-row
  // secret, so the rebuilt rows must match it.
  auto fromOneRow = kgen.GenEvaluationKeyNew(oneRow, *skOut);
  const int64_t err = evaluationKeyError(params, *fromOneRow, sk.Value.Q, skOut->Value);
  EXPECT_GT(err, 0);
  EXPECT_LE(err, 19);
}

TEST_F(KeyGeneratorTest, TheBaseEncryptorHasNoKey) {
  Ciphertext ct = NewCiphertext(gate_->params, 1);
  Error e = gate_->kgen.EncryptZero(ct);
  // A set Error tests true; the generator's own encryptor holds no key to encrypt with.
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "cannot encrypt: Encryptor has no encryption key");
}

}  // namespace
}  // namespace lattice::rlwe
