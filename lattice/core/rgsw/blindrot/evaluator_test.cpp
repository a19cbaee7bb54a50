/*
 * Tests the blind-rotation evaluator and the helpers it relies on: the signed discrete-logarithm
 * map over the odd residues modulo 2N, the negacyclic monomial product modulo 2N, and the switch
 * of RLWE coefficients to Z_2N, which is checked against a GMP rounding reference. The
 * GateBlindRotation fixture builds one degree-1024 parameter set, secret, key set and two test
 * polynomials once per suite, and gives each test a fresh Evaluator and Decryptor. Most tests
 * build LWE-shaped ciphertexts with chosen phases, run Evaluate or BlindRotateCore, decrypt, and
 * compare the result with the test polynomial rotated by the phase, within 2^22. Other tests pin
 * the exact error and panic texts for bad masks, key sets, moved-from objects and degree-0 input,
 * and a parameterised suite repeats the rotation for LWE degrees below, equal to and above the
 * rotation degree.
 */
#include "lattice/core/rgsw/blindrot/evaluator.h"

#include <gtest/gtest.h>

#include <gmpxx.h>

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lattice/core/rgsw/blindrot/blindrot_test.h"
#include "lattice/core/rgsw/blindrot/keys.h"
#include "lattice/core/rgsw/blindrot/mod2n_kernels.h"
#include "lattice/core/rgsw/blindrot/test_polynomial.h"
#include "lattice/core/rlwe/decryptor.h"
#include "lattice/core/rlwe/encryptor.h"
#include "lattice/core/rlwe/key_generator.h"
#include "lattice/core/rlwe/scale.h"
#include "lattice/ring/automorphism.h"
#include "lattice/ring/cpu_features.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/panic_text_test.h"

namespace lattice::blindrot {
namespace {

using namespace testing;

// ---- discrete logarithms and the switch to 2N -----------------------------------------

TEST(DiscreteLogMap, CoversEveryOddResidueOnceWithItsSignedLogarithm) {
  // Three degrees, from the smallest power of two up to the gate degree, so the -1 marker and the
  // signs are checked at every size.
  for (const int N : {2, 16, 1024}) {
    const uint64_t twoN = 2 * static_cast<uint64_t>(N);
    const auto m = getGaloisElementInverseMap(5, N);
    // 2N has exactly N odd residues, and map keys are distinct, so a size of N plus the oddness
    // check below means each odd residue appears once.
    ASSERT_EQ(m.size(), static_cast<size_t>(N)) << N;  // the N odd residues
    for (const auto& [x, k] : m) {
      ASSERT_EQ(x % 2, 1u);
      // x = 5^k, x = -5^(-k) for k < 0, and the key 2N for -1.
      const int64_t e = k == static_cast<int64_t>(twoN) ? 0 : (k < 0 ? -k : k);
      uint64_t p = 1;
      // Recomputes 5^e mod 2N by repeated multiplication; p stays below 2N, so 5·p never
      // overflows.
      for (int64_t i = 0; i < e; ++i) p = p * 5 % twoN;
      const bool negative = k < 0 || k == static_cast<int64_t>(twoN);
      EXPECT_EQ(x, negative ? twoN - p : p) << "N=" << N << " key " << k;
      // Powers of 5 modulo 2N take N/2 distinct values, so a logarithm that is reduced stays below
      // N/2.
      EXPECT_LT(e, std::max(N / 2, 1));
    }
    EXPECT_EQ(m.at(1), 0);
    // -1 cannot be stored as a negative zero exponent, so it is stored under the marker value 2N.
    EXPECT_EQ(m.at(twoN - 1), static_cast<int64_t>(twoN));
  }
}

// The degree check raises a Panic, which this test catches as an exception, and its text is
// compared in full.
TEST(DiscreteLogMap, NonPositiveDegreeStopsTheProgram) {
  for (const int N : {0, -4}) {
    try {
      getGaloisElementInverseMap(5, N);
      // Reaching this line means the call returned instead of stopping.
      FAIL() << "no stop for N=" << N;
    } catch (const Panic& p) {
      EXPECT_EQ(std::string(p.what()), "invalid N: N=" + std::to_string(N) + " should be greater than zero");
    }
  }
}

TEST(MulBySmallMonomialMod2N, RotatesNegacyclically) {
  struct Case {
    std::vector<uint64_t> a;
    int k;
    std::vector<uint64_t> want;
  };
  // Coefficients are reduced with this mask, i.e. modulo 16. The ring degree is the vector length
  // 4, so X^4 = -1. Example, k = 1: the last entry 15 wraps to the front negated, giving -15 mod
  // 16 = 1, and the others shift right, giving {1, 1, 3, 0}.
  const uint64_t mask = 15;  // 2N = 16
  const std::vector<Case> cases = {
      {{1, 3, 0, 15}, 0, {1, 3, 0, 15}},
      {{1, 3, 0, 15}, 1, {1, 1, 3, 0}},
      {{1, 3, 0, 15}, 3, {13, 0, 1, 1}},
      {{1, 3, 0, 15}, 4, {15, 13, 0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> out(c.a.size());
    mulBySmallMonomialMod2N(mask, c.a, c.k, out);
    EXPECT_EQ(out, c.want) << "k=" << c.k;
  }
}

// DivRound(c·2N, Q) mod 2N over the integers, halves away from zero.
uint64_t referenceSwitch(const mpz_class& c, const mpz_class& Q, uint64_t twoN) {
  // Adding Q to 2·c·2N and dividing by 2Q computes floor(c·2N/Q + 1/2). For c >= 0 this rounds
  // halves up, which is away from zero.
  mpz_class num = c * 2 * twoN + Q;  // c >= 0
  mpz_class den = Q * 2;
  mpz_class t;
  mpz_fdiv_q(t.get_mpz_t(), num.get_mpz_t(), den.get_mpz_t());
  // A c close to Q rounds to 2N, and the final reduction turns it into 0.
  return static_cast<uint64_t>(mpz_class(t % twoN).get_ui());
}

TEST(ModSwitchRLWETo2NLvl, MatchesTheIntegerRoundingAtEveryLevel) {
  // Two primes 1 mod 64; level 0 takes the word path, level 1 the big-integer path.
  const rlwe::Parameters p = mustParams(4, {GateQ, 132120577}, false);
  const ring::Ring& rQ = p.RingQ();
  const int NBR = 32;
  // The target modulus comes from NBR, the rotation degree, and not from this ring's degree 16:
  // 2·NBR = 64.
  const uint64_t twoN = 64;
  std::mt19937_64 rng(7);
  for (int level = 0; level <= 1; ++level) {
    const ring::Ring r = rQ.AtLevel(level);
    const mpz_class Q = r.Modulus();
    // Edges: 0, Q - 1 (rounds to 2N, i.e. 0), values switching to an even number.
    std::vector<mpz_class> coeffs(16);
    coeffs[0] = 0;
    coeffs[1] = Q - 1;
    // Q/64·2 switches to about 2, an even value. The assertions below expect exactly 2, or 3 when
    // makeOdd is set.
    coeffs[2] = Q / twoN * 2;  // about 2
    coeffs[3] = Q / 2;
    // Random 64-bit words, passed to GMP through their decimal text and reduced modulo Q.
    for (size_t i = 4; i < coeffs.size(); ++i) coeffs[i] = mpz_class(std::to_string(rng())) % Q;
    ring::Poly in = rQ.NewPoly();
    r.SetCoefficientsBigint(coeffs, in);
    for (const bool makeOdd : {false, true}) {
      // The output is pre-filled with 99 so that any entry the switch fails to write shows up as a
      // mismatch.
      std::vector<uint64_t> out(16, 99);
      modSwitchRLWETo2NLvl(rQ, NBR, level, in, out, makeOdd);
      for (size_t i = 0; i < coeffs.size(); ++i) {
        uint64_t want = referenceSwitch(coeffs[i], Q, twoN);
        // makeOdd raises a nonzero even result by one. A result of 0 stays 0 and an odd result is
        // kept.
        if (makeOdd && want != 0 && want % 2 == 0) ++want;
        EXPECT_EQ(out[i], want) << "level " << level << " coefficient " << i << " makeOdd " << makeOdd;
      }
      EXPECT_EQ(out[1], 0u);
      EXPECT_EQ(out[2], makeOdd ? 3u : 2u);
    }
  }
}

// The output may alias row 0 of the input. The in-place result must equal the result written to a
// separate buffer.
TEST(ModSwitchRLWETo2NLvl, InPlaceOnRowZero) {
  const rlwe::Parameters p = mustParams(4, {GateQ}, false);
  ring::Poly in = p.RingQ().NewPoly();
  // Coefficients i·(GateQ/16) spread evenly across [0, GateQ), so they switch to many different
  // even and odd values.
  for (int i = 0; i < 16; ++i) in.Coeffs[0][i] = static_cast<uint64_t>(i) * (GateQ / 16);
  std::vector<uint64_t> want(16);
  // The reference result is computed into a separate vector first, while the input is still
  // intact.
  modSwitchRLWETo2NLvl(p.RingQ(), 32, 0, in, want, true);
  modSwitchRLWETo2NLvl(p.RingQ(), 32, 0, in, in.Coeffs[0], true);
  EXPECT_EQ(in.Coeffs[0], want);
}

// ---- blind rotation at the gate shape ------------------------------------------------

// LWE ring and blind-rotation ring of degree 1024 over the gate modulus, one secret.
class GateBlindRotation : public ::testing::Test {
 protected:
  static constexpr int N = 1024;
  static constexpr uint64_t twoN = 2 * N;

  // Key generation at degree 1024 is costly, so it runs once per suite. The statics are raw
  // pointers that TearDownTestSuite frees.
  static void SetUpTestSuite() {
    // The same degree-1024, NTT-form parameters and the same secret serve as both the LWE side and
    // the rotation side.
    params_ = new rlwe::Parameters(mustParams(10, {GateQ}, true));
    const rlwe::KeyGenerator kgen = rlwe::NewKeyGenerator(*params_);
    sk_ = new std::shared_ptr<rlwe::SecretKey>(kgen.GenSecretKeyNew());
    rlwe::EvaluationKeyParameters evk;
    // Gadget decomposition in base 2^7, applied both to the RGSW keys and to the Galois keys that
    // GenEvaluationKeyNew generates.
    evk.BaseTwoDecomposition = 7;
    brk_ = new MemBlindRotationEvaluationKeySet(
        GenEvaluationKeyNew(*params_, **sk_, *params_, **sk_, std::span<const rlwe::EvaluationKeyParameters>(&evk, 1)));
    // The LWE secret's coefficients as integers, used to build inputs with known phases and to
    // compute expected phases.
    s_ = new std::vector<int64_t>(secretCoeffs(*params_, **sk_));
    const rlwe::Scale scale = rlwe::NewScale(static_cast<double>(GateQ) * 0.125);
    // Both test polynomials use the scale GateQ/8 over the input range [-1, 1].
    tpID_ = new ring::Poly(InitTestPolynomial(gID, scale, params_->RingQ(), -1, 1));
    tpAND_ = new ring::Poly(InitTestPolynomial(gAND, scale, params_->RingQ(), -1, 1));
  }
  static void TearDownTestSuite() {
    // Frees the objects in the reverse order of their creation.
    delete tpAND_;
    delete tpID_;
    delete s_;
    delete brk_;
    delete sk_;
    delete params_;
  }

  void SetUp() override {
    // Each test gets its own evaluator, so state left by one test cannot reach another.
    eval_ = std::make_unique<Evaluator>(NewEvaluator(*params_, *params_));
    dec_ = std::make_unique<rlwe::Decryptor>(rlwe::NewDecryptor(*params_, *sk_));
  }

  // A mask of random odd entries.
  static std::vector<uint64_t> randomMask(uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> a(N);
    // OR with 1 makes every entry odd and keeps it below 2N, so each entry is a unit with a
    // discrete logarithm.
    for (uint64_t& x : a) x = (rng() % twoN) | 1;
    return a;
  }

  static std::vector<uint64_t> coefficients(const ring::Poly& F) {
    const ring::Ring r = params_->RingQ().AtLevel(0);
    // Works on a copy, so the shared NTT-form test polynomial stays unchanged.
    ring::Poly c = F.CopyNew();
    r.INTT(c, c);
    return {c.Coeffs[0].begin(), c.Coeffs[0].end()};
  }

  // Checks that ct decrypts to F·X^t up to the rotation's noise, and that its constant
  // coefficient is the test function's value at t.
  void expectRotation(const rlwe::Ciphertext& ct, const ring::Poly& F, const std::function<double(double)>& g,
                      uint64_t t) {
    // The fixture's parameters are in NTT form, so every rotation result is expected to be in NTT
    // form.
    ASSERT_TRUE(ct.MetaData->IsNTT);
    const std::vector<uint64_t> got = decryptRow0(*params_, *dec_, ct);
    const std::vector<uint64_t> want = rotate(coefficients(F), t, GateQ);
    // 2^22 is the noise budget allowed for the rotation across every coefficient.
    EXPECT_LT(maxDistance(got, want, GateQ), int64_t{1} << 22) << "phase " << t;
    const double v = valueAtPhase(g, t, N);
    // Checks the reference before the ciphertext: the constant coefficient of F·X^t must carry the
    // sign of g at phase t. A wrong test polynomial fails here and not further down.
    EXPECT_EQ(centred(want[0], GateQ), v > 0 ? 16776960 : -16776960) << "phase " << t;
    EXPECT_LT(std::abs(centred(got[0], GateQ) - (v > 0 ? 16776960 : -16776960)), int64_t{1} << 22) << "phase " << t;
  }

  static rlwe::Parameters* params_;
  static std::shared_ptr<rlwe::SecretKey>* sk_;
  static MemBlindRotationEvaluationKeySet* brk_;
  static std::vector<int64_t>* s_;
  static ring::Poly* tpID_;
  static ring::Poly* tpAND_;

  std::unique_ptr<Evaluator> eval_;
  std::unique_ptr<rlwe::Decryptor> dec_;
};

rlwe::Parameters* GateBlindRotation::params_ = nullptr;
std::shared_ptr<rlwe::SecretKey>* GateBlindRotation::sk_ = nullptr;
MemBlindRotationEvaluationKeySet* GateBlindRotation::brk_ = nullptr;
std::vector<int64_t>* GateBlindRotation::s_ = nullptr;
ring::Poly* GateBlindRotation::tpID_ = nullptr;
ring::Poly* GateBlindRotation::tpAND_ = nullptr;

TEST_F(GateBlindRotation, RotatesTheTestPolynomialByThePhase) {
  struct Case {
    const char* fn;
    uint64_t phase;
  };
  // The edges of both functions: ID changes sign between 2N-1 | 0 and N-1 | N; AND at
  // x = 0.25 (t = N/8) and at its negacyclic image x = -1.75 (t = 2N - 7N/8).
  const std::vector<Case> cases = {
      {"ID", 0},     {"ID", 2047}, {"ID", 1023}, {"ID", 1024}, {"ID", 512}, {"ID", 1536},
      {"AND", 127},  {"AND", 128}, {"AND", 1151}, {"AND", 1152}, {"AND", 777},
  };
  // The seed grows by one per case, so each case gets its own mask, and the seed's parity after
  // the increment selects the form.
  uint64_t seed = 1;
  for (const Case& c : cases) {
    const bool isID = std::string(c.fn) == "ID";
    const std::vector<uint64_t> a = randomMask(seed++);
    // Odd cases in coefficient form, even ones in NTT form.
    const rlwe::Ciphertext ct = lweWithPhases(*params_, N, a, {{0, c.phase}}, *s_, seed % 2 == 0);
    const ring::Poly* F = isID ? tpID_ : tpAND_;
    // Only slot 0 has a test polynomial, so exactly one result, keyed 0, must come back.
    Result<std::map<int, rlwe::Ciphertext>> res = eval_->Evaluate(ct, {{0, F}}, *brk_);
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    ASSERT_EQ(res->size(), 1u);
    ASSERT_EQ(res->begin()->first, 0);
    expectRotation(res->at(0), *F, isID ? gID : gAND, c.phase);
  }
}

TEST_F(GateBlindRotation, MaskEntriesZeroAndMinusOne) {
  // Entries 2N - 1 where s = 1 and s = -1 (the negative-unit set), entries 1, and entries
  // 0 where s = 1: an entry 0 is multiplied in with the set of 1, so it adds s_i.
  std::vector<uint64_t> a = randomMask(99);
  int zeros = 0;
  int64_t zeroShift = 0;
  for (int i = 0; i < N; ++i) {
    const int64_t si = (*s_)[i];
    // Every seventh index with a nonzero secret gets 2N - 1, so both signs of the secret meet the
    // -1 entry.
    if (i % 7 == 0 && si != 0) a[i] = twoN - 1;
    // Runs after the previous step, so an index that is a multiple of both 7 and 11 ends up with
    // 1.
    if (i % 11 == 0) a[i] = 1;
    // At most three multiples of 13 with s_i = 1 become 0, overriding the earlier values.
    // zeroShift then sums their s_i, which gives 3.
    if (i % 13 == 0 && si == 1 && zeros < 3) {
      a[i] = 0;
      ++zeros;
      zeroShift += si;
    }
  }
  // Guards the premise: the generated secret must offer three such indices for the phase argument
  // below to hold.
  ASSERT_EQ(zeros, 3);
  // The input's phase is 1; with entries 0 counted as 0 it would be 2N - 2, where ID is -1.
  const uint64_t phase = 1;
  const rlwe::Ciphertext ct = lweWithPhases(*params_, N, a, {{0, phase}}, *s_, true);
  Result<std::map<int, rlwe::Ciphertext>> res = eval_->Evaluate(ct, {{0, tpID_}}, *brk_);
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  expectRotation(res->at(0), *tpID_, gID, phase);
  // mod2N(1 - 3) = 2046, where ID is negative. The positive result checked above therefore proves
  // the zeros were counted as s_i and not as 0.
  EXPECT_LT(valueAtPhase(gID, mod2N(static_cast<int64_t>(phase) - zeroShift, twoN), N), 0);
}

TEST_F(GateBlindRotation, SlotsInAscendingOrderSeeTheirOwnPhases) {
  const std::vector<uint64_t> a = randomMask(5);
  // Three slots, with the first and the last indices of the ring among them, each carrying its own
  // phase.
  const std::map<int, uint64_t> phases = {{0, 300}, {5, 1800}, {1023, 128}};
  const rlwe::Ciphertext ct = lweWithPhases(*params_, N, a, phases, *s_, true);
  // Indices outside [0, N) and null entries are ignored.
  const std::map<int, const ring::Poly*> tps = {
      {-1, tpID_}, {0, tpID_}, {5, tpAND_}, {7, nullptr}, {1023, tpAND_}, {N, tpID_}};
  Result<std::map<int, rlwe::Ciphertext>> res = eval_->Evaluate(ct, tps, *brk_);
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  std::set<int> keys;
  for (const auto& [k, v] : *res) keys.insert(k);
  // Only the in-range, non-null entries produce results.
  EXPECT_EQ(keys, (std::set<int>{0, 5, 1023}));
  expectRotation(res->at(0), *tpID_, gID, phases.at(0));
  expectRotation(res->at(5), *tpAND_, gAND, phases.at(5));
  expectRotation(res->at(1023), *tpAND_, gAND, phases.at(1023));
  // The evaluator stays bound to the rotation's Galois keys.
  EXPECT_EQ(eval_->GetGaloisKeysList().size(), 11u);
}

TEST_F(GateBlindRotation, FoldedKeysGiveTheWordsOfUnfoldedOnes) {
  // Key generation prepares the keys folded for the modulus; the same keys prepared
  // without it rotate to the very same words.
  for (const auto& k : brk_->PreparedBlindRotationKeys) ASSERT_TRUE(k->Folded());
  for (const auto& k : brk_->PreparedAutomorphismKeys) ASSERT_TRUE(k->Folded());
  // The copy shares the keys, and Prepare without a modulus rebuilds the prepared lists unfolded,
  // as the two assertions below confirm.
  MemBlindRotationEvaluationKeySet plain = *brk_;
  plain.Prepare();
  ASSERT_FALSE(plain.PreparedBlindRotationKeys[0]->Folded());
  ASSERT_FALSE(plain.PreparedAutomorphismKeys[0]->Folded());
  const rlwe::Ciphertext ct = lweWithPhases(*params_, N, randomMask(17), {{0, 300}, {9, 1500}}, *s_, true);
  const std::map<int, const ring::Poly*> tps = {{0, tpAND_}, {9, tpID_}};
  // Caps the kernels at each CPU level in turn. Folded and unfolded keys must then give equal
  // ciphertexts word for word, not just within noise.
  for (ring::CPULevel level : {ring::CPULevel::AVX512IFMA, ring::CPULevel::AVX2}) {
    ring::ScopedCPULevelCap cap(level);
    Result<std::map<int, rlwe::Ciphertext>> folded = eval_->Evaluate(ct, tps, *brk_);
    Result<std::map<int, rlwe::Ciphertext>> unfolded = eval_->Evaluate(ct, tps, plain);
    ASSERT_TRUE(folded.has_value() && unfolded.has_value());
    for (const int slot : {0, 9}) {
      EXPECT_TRUE(folded->at(slot).Equal(unfolded->at(slot))) << "slot " << slot;
    }
  }
}

TEST_F(GateBlindRotation, BootstrapsFreshEncryptions) {
  // Real encryptions of ±Q/8 (uniform masks, noise): the identity keeps the sign.
  const rlwe::Encryptor enc = rlwe::NewEncryptor(*params_, *sk_);
  for (const bool bit : {true, false}) {
    rlwe::Plaintext pt = rlwe::NewPlaintext(*params_);
    // The value is written in coefficient form, moved to NTT form, and only then flagged as NTT.
    pt.MetaData->IsNTT = false;
    pt.Value().Coeffs[0][0] = bit ? GateQ / 8 : GateQ - GateQ / 8;
    params_->RingQ().NTT(pt.Value(), pt.Value());
    pt.MetaData->IsNTT = true;
    rlwe::Ciphertext ct = rlwe::NewCiphertext(*params_, 1);
    // Encrypt returns an error value that is empty on success.
    ASSERT_FALSE(enc.Encrypt(pt, ct));
    Result<std::map<int, rlwe::Ciphertext>> res = eval_->Evaluate(ct, {{0, tpID_}}, *brk_);
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    const int64_t got = centred(decryptRow0(*params_, *dec_, res->at(0))[0], GateQ);
    EXPECT_LT(std::abs(got - (bit ? 16776960 : -16776960)), int64_t{1} << 22) << bit;
  }
}

// A key set whose lookups fail on demand.
class FailingKeySet final : public BlindRotationEvaluationKeySet {
 public:
  // Keeps a reference only, so the wrapped set must outlive this object.
  explicit FailingKeySet(const MemBlindRotationEvaluationKeySet& inner) : inner_(inner) {}

  Result<std::shared_ptr<const rgsw::Ciphertext>> GetBlindRotationKey(int i) const override {
    if (i == failIndex) return Unexpected(Error("no key " + std::to_string(i)));
    return inner_.GetBlindRotationKey(i);
  }
  Result<std::shared_ptr<const rlwe::EvaluationKeySet>> GetEvaluationKeySet() const override {
    if (failSet) return Unexpected(Error("no evaluation keys"));
    // Builds a set from the wrapped set's automorphism keys on every call, then removes the key of
    // dropGalEl so the rotation meets a missing Galois key.
    rlwe::MemEvaluationKeySet set = rlwe::NewMemEvaluationKeySet(nullptr, inner_.AutomorphismKeys);
    set.GaloisKeys->erase(dropGalEl);
    return std::make_shared<const rlwe::MemEvaluationKeySet>(std::move(set));
  }

  // -1 matches no key index, so by default no single key lookup fails.
  int failIndex = -1;
  bool failSet = false;
  // 0 is the default value.
  uint64_t dropGalEl = 0;

 private:
  const MemBlindRotationEvaluationKeySet& inner_;
};

TEST_F(GateBlindRotation, KeySetErrors) {
  const rlwe::Ciphertext ct = lweWithPhases(*params_, N, randomMask(3), {{0, 1}}, *s_, true);
  struct Case {
    const char* name;
    int failIndex;
    bool failSet;
    uint64_t dropGalEl;
    std::string want;  // the whole message, or its beginning
  };
  const std::vector<Case> cases = {
      // Key 0 is fetched before the rotation: its error comes back unchanged.
      {"key 0", 0, false, 0, "no key 0"},
      {"evaluation keys", -1, true, 0, "BlindRotateCore: no evaluation keys"},
      {"a later key", 700, false, 0, "BlindRotateCore: no key 700"},
      // X -> X^(2N-5) between the passes has no key.
      {"Galois key 2N-5", -1, false, twoN - 5,
       "BlindRotateCore: cannot apply Automorphism: GaloisKey[2043] is nil: key for galEl 2043 = 5^{"},
  };
  for (const Case& c : cases) {
    FailingKeySet keys(*brk_);
    keys.failIndex = c.failIndex;
    keys.failSet = c.failSet;
    keys.dropGalEl = c.dropGalEl;
    Result<std::map<int, rlwe::Ciphertext>> res = eval_->Evaluate(ct, {{0, tpID_}}, keys);
    ASSERT_FALSE(res.has_value()) << c.name;
    // Only a prefix is compared, because the last expected message is cut off partway through the
    // exponent text.
    EXPECT_EQ(res.error().Message().substr(0, c.want.size()), c.want) << c.name;
  }
  // One evaluator between key sets of other keys: each gate sees the keys of its own set.
  FailingKeySet missing(*brk_);
  missing.dropGalEl = twoN - 5;
  // Alternating the complete and the incomplete set twice checks that a failed gate leaves nothing
  // behind that affects the next gate in either order.
  for (int round = 0; round < 2; ++round) {
    Result<std::map<int, rlwe::Ciphertext>> full = eval_->Evaluate(ct, {{0, tpID_}}, *brk_);
    ASSERT_TRUE(full.has_value()) << full.error().Message();
    expectRotation(full->at(0), *tpID_, gID, 1);
    EXPECT_FALSE(eval_->Evaluate(ct, {{0, tpID_}}, missing).has_value());
  }
}

// A key of the set whose width field no longer fits its columns (set after generation)
// stops the rotation at the product that takes it, as read and as prepared from it; the
// rotation went through, to noise.
TEST_F(GateBlindRotation, AKeyWhoseWidthDoesNotFitItsColumnsStops) {
  const rlwe::Ciphertext ct = lweWithPhases(*params_, N, randomMask(4), {{0, 1}}, *s_, true);
  // Width 6 needs 5 columns in row 0, while the key was generated with width 7 and has 4.
  const std::string six = "BaseTwoDecomposition 6 needs 5 columns in row 0 but the gadget ciphertext has 4";
  struct Case {
    const char* name;
    bool automorphismKey;
    bool prepared;
    std::string want;
  };
  const Case cases[] = {
      {"blind-rotation key", false, false, "cannot ExternalProduct: " + six},
      {"blind-rotation key, prepared", false, true, "cannot ExternalProduct: " + six},
      {"automorphism key of 2N - 5", true, false, "cannot GadgetProduct: " + six},
      {"automorphism key of 2N - 5, prepared", true, true, "cannot apply Automorphism: " + six},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copying the set copies the shared pointers. Each test therefore swaps in a changed copy of
    // one key, leaving the suite's keys untouched.
    MemBlindRotationEvaluationKeySet keys = *brk_;
    if (c.automorphismKey) {
      auto k = std::make_shared<rlwe::GaloisKey>(keys.AutomorphismKeys.back()->CopyNew());
      // GenEvaluationKeyNew appends the element 2N - 5 last, so it is the last automorphism key.
      ASSERT_EQ(k->GaloisElement, twoN - 5);
      k->BaseTwoDecomposition = 6;
      keys.AutomorphismKeys.back() = k;
    } else {
      auto k = std::make_shared<rgsw::Ciphertext>(keys.BlindRotationKeys[5]->CopyNew());
      // Only row 0's width field changes, and its columns stay as generated.
      k->Value[0].BaseTwoDecomposition = 6;
      keys.BlindRotationKeys[5] = k;
    }
    // Prepares at GateQ, which folds the keys. The unprepared cases then clear the lists so that
    // the raw keys are read.
    keys.Prepare(GateQ);
    if (!c.prepared) {
      keys.PreparedBlindRotationKeys.clear();
      keys.PreparedAutomorphismKeys.clear();
    }
    // PanicText returns the text of the panic raised inside the lambda.
    EXPECT_EQ(PanicText([&] { (void)eval_->Evaluate(ct, {{0, tpID_}}, keys); }), c.want);
  }
}

// A mask entry is an integer modulo 2N, odd or 0: an even one, or one of 2N or more (which
// has no discrete logarithm), stops before the accumulator changes; the edges of [0, 2N)
// rotate by the mask's sum.
TEST_F(GateBlindRotation, MaskEntriesOutsideTheUnitsModulo2NStop) {
  const std::string even =
      "getDiscreteLogSets: a[i] is not odd and thus not an element of Z_{2N}^{*} -> a[i] = (+/- 1) * g^{k} "
      "does not exist.";
  const auto outside = [](uint64_t v) {
    return "cannot BlindRotateCore: a[17] = " + std::to_string(v) + " is outside [0, 2N) = [0, 2048)";
  };
  struct Case {
    uint64_t entry;
    std::string text;
  };
  // Two even entries, the first value outside the range, values just above it, a larger multiple
  // plus one, and the largest 64-bit word.
  const Case cases[] = {
      {6, even},
      {twoN - 2, even},
      {twoN, outside(twoN)},
      {twoN + 1, outside(twoN + 1)},
      {twoN + 5, outside(twoN + 5)},
      {3 * twoN + 1, outside(3 * twoN + 1)},
      {~uint64_t{0}, outside(~uint64_t{0})},
  };
  rlwe::Ciphertext acc = rlwe::NewCiphertext(*params_, 1);
  acc.MetaData->IsNTT = true;
  // A snapshot of the accumulator, compared after each stop to prove that nothing was written.
  const rlwe::Ciphertext start = acc.CopyNew();
  for (const Case& c : cases) {
    std::vector<uint64_t> a = randomMask(31);
    a[17] = c.entry;
    EXPECT_EQ(PanicText([&] { (void)eval_->BlindRotateCore(a, acc, *brk_); }), c.text) << c.entry;
    EXPECT_TRUE(acc.Equal(start)) << c.entry;
  }

  const ring::Ring& r = params_->RingQ();
  // NthRoot() - 5 is the element 2N - 5 here (see the assertion on the key's Galois element), i.e.
  // X -> X^(2N-5).
  const Result<std::vector<uint64_t>> neg5 = ring::AutomorphismNTTIndex(N, r.NthRoot(), r.NthRoot() - 5);
  ASSERT_TRUE(neg5.has_value());
  // The accumulator starts as the ID test polynomial under X -> X^(2N-5), with a zero second
  // component, so it is a trivial encryption.
  r.AutomorphismNTTWithIndex(*tpID_, *neg5, acc.Value[0]);
  acc.Value[1].Zero();
  std::vector<uint64_t> a = randomMask(32);
  // The edges of the accepted range: 0, the units 1 and 2N - 1, and 2N - 5 in the last position.
  a[0] = 0;
  a[1] = 1;
  a[2] = twoN - 1;
  a[N - 1] = twoN - 5;
  // BlindRotateCore returns an error value that is empty on success.
  ASSERT_FALSE(eval_->BlindRotateCore(a, acc, *brk_));
  // The expected phase comes from phaseOf over the same mask and secret.
  expectRotation(acc, *tpID_, gID, phaseOf(0, a, *s_, twoN));
}

// One key per LWE coefficient: a mask of any other length stops before acc changes, and
// the full mask rotates the accumulator Evaluate starts from by Σ a_i·s_i.
TEST_F(GateBlindRotation, MaskOfAnyLengthButNLWEStops) {
  const ring::Ring& r = params_->RingQ();
  rlwe::Ciphertext acc = rlwe::NewCiphertext(*params_, 1);
  acc.MetaData->IsNTT = true;
  acc.Value[1].Zero();
  const Result<std::vector<uint64_t>> neg5 = ring::AutomorphismNTTIndex(N, r.NthRoot(), r.NthRoot() - 5);
  ASSERT_TRUE(neg5.has_value());
  r.AutomorphismNTTWithIndex(*tpID_, *neg5, acc.Value[0]);
  const rlwe::Ciphertext start = acc.CopyNew();

  // Empty, short, one short, one over, and double length: each is refused.
  for (const size_t n : {size_t{0}, size_t{3}, size_t{N - 1}, size_t{N + 1}, size_t{2 * N}}) {
    const std::vector<uint64_t> a(n, 1);
    EXPECT_EQ(PanicText([&] { (void)eval_->BlindRotateCore(a, acc, *brk_); }),
              "cannot BlindRotateCore: the mask holds " + std::to_string(n) + " entries, not N_LWE = 1024");
    EXPECT_TRUE(acc.Equal(start)) << n << " entries";
  }
  const std::vector<uint64_t> a = randomMask(21);
  ASSERT_FALSE(eval_->BlindRotateCore(a, acc, *brk_));
  expectRotation(acc, *tpID_, gID, phaseOf(0, a, *s_, twoN));
}

// Every operation of a moved-from evaluator, the RGSW and RLWE ones among them, stops with
// the text that names it; the evaluator moved to rotates. Empty LWE parameters make none.
TEST_F(GateBlindRotation, AMovedFromEvaluatorStops) {
  Evaluator source = NewEvaluator(*params_, *params_);
  Evaluator to(std::move(source));
  const rlwe::Ciphertext ct = lweWithPhases(*params_, N, randomMask(8), {{0, 700}}, *s_, true);
  rlwe::Ciphertext acc = rlwe::NewCiphertext(*params_, 1);
  const std::vector<uint64_t> a = randomMask(9);
  // Dereferencing the Result takes the key itself, since key 0 exists in the suite's set.
  const std::shared_ptr<const rgsw::Ciphertext> key = *brk_->GetBlindRotationKey(0);
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"Evaluate", [&] { (void)source.Evaluate(ct, {{0, tpID_}}, *brk_); }},
      {"BlindRotateCore", [&] { (void)source.BlindRotateCore(a, acc, *brk_); }},
      {"ParamsBR", [&] { (void)source.ParamsBR(); }},
      {"ParamsLWE", [&] { (void)source.ParamsLWE(); }},
      {"ExternalProduct", [&] { source.ExternalProduct(ct, *key, acc); }},
      {"WithKey", [&] { (void)source.WithKey(nullptr); }},
      {"Automorphism", [&] { (void)source.Automorphism(ct, params_->GaloisElement(1), acc); }},
      {"GetRLWEParameters", [&] { (void)source.GetRLWEParameters(); }},
  };
  for (const Case& c : cases) {
    // Each operation, including the parameter getters, must stop with this same text.
    EXPECT_EQ(PanicText(c.call), "cannot evaluate: the blindrot.Evaluator is empty (moved from): it has no parameters")
        << c.name;
  }
  Result<std::map<int, rlwe::Ciphertext>> res = to.Evaluate(ct, {{0, tpID_}}, *brk_);
  ASSERT_TRUE(res.has_value()) << res.error().Message();
  expectRotation(res->at(0), *tpID_, gID, 700);

  rlwe::Parameters movedParams = *params_;
  // Moving into taker leaves movedParams empty, which is the case the next check needs.
  const rlwe::Parameters taker(std::move(movedParams));
  EXPECT_EQ(PanicText([&] { (void)NewEvaluator(*params_, movedParams); }),
            "cannot NewEvaluator: the LWE parameters are empty (default or moved from): they have no rings");
  // Empty rotation parameters stop inside the ring with the ring's own text.
  EXPECT_EQ(PanicText([&] { (void)NewEvaluator(rlwe::Parameters(), *params_); }),
            "the ring is empty (default or moved from): it has no moduli");
}

// A degree-0 ciphertext comes back as an error value and does not stop the program.
TEST_F(GateBlindRotation, DegreeZeroInputIsRefused) {
  const rlwe::Ciphertext pt = rlwe::NewCiphertext(*params_, 0);
  Result<std::map<int, rlwe::Ciphertext>> res = eval_->Evaluate(pt, {{0, tpID_}}, *brk_);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Message(), "cannot Evaluate: input ciphertext must be of degree 1");
}

// ---- other shapes: LWE degree below and above the rotation's, NTT flag off ---------------

struct ShapeCase {
  // Base-two logarithm of the LWE degree.
  int logNLWE;
  // Base-two logarithm of the rotation ring's degree.
  int logNBR;
  // Whether both sides use NTT form; the input and the output are checked against it.
  bool ntt;
};

class BlindRotationShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(BlindRotationShapes, RotatesWithSeparateKeys) {
  const ShapeCase c = GetParam();
  const rlwe::Parameters pLWE = mustParams(c.logNLWE, {GateQ}, c.ntt);
  const rlwe::Parameters pBR = mustParams(c.logNBR, {GateQ}, c.ntt);
  const int NBR = pBR.N();
  const uint64_t twoN = 2 * static_cast<uint64_t>(NBR);
  // Separate secrets for the two sides, so each key encrypts an LWE coefficient under a different
  // secret.
  const auto skLWE = rlwe::NewKeyGenerator(pLWE).GenSecretKeyNew();
  const auto skBR = rlwe::NewKeyGenerator(pBR).GenSecretKeyNew();
  rlwe::EvaluationKeyParameters evk;
  evk.BaseTwoDecomposition = 7;
  const MemBlindRotationEvaluationKeySet brk =
      GenEvaluationKeyNew(pBR, *skBR, pLWE, *skLWE, std::span<const rlwe::EvaluationKeyParameters>(&evk, 1));
  const std::vector<int64_t> s = secretCoeffs(pLWE, *skLWE);
  const rlwe::Scale scale = rlwe::NewScale(static_cast<double>(GateQ) * 0.125);
  const ring::Poly F = InitTestPolynomial(gAND, scale, pBR.RingQ(), -1, 1);
  // Fc is F in coefficient form, used as the rotation reference.
  ring::Poly Fc = F.CopyNew();
  pBR.RingQ().INTT(Fc, Fc);

  Evaluator eval = NewEvaluator(pBR, pLWE);
  const rlwe::Decryptor dec = rlwe::NewDecryptor(pBR, skBR);
  // Seeded by the LWE degree, so each shape has a fixed mask.
  std::mt19937_64 rng(c.logNLWE);
  // The mask has one entry per LWE coefficient, while the entries are taken modulo 2·NBR of the
  // rotation ring.
  std::vector<uint64_t> a(static_cast<size_t>(pLWE.N()));
  for (uint64_t& x : a) x = (rng() % twoN) | 1;
  // Puts the edge entries 0 and 2N - 1 at fixed places in every shape.
  a[1] = 0;
  a[2] = twoN - 1;
  // Phases on both sides of AND's edge at 2N/16, together with 0, the wrap at 2N - 1, and one
  // point past the middle.
  for (const uint64_t phase : {uint64_t{0}, twoN / 16 - 1, twoN / 16, twoN - 1, twoN / 2 + 3}) {
    const rlwe::Ciphertext ct = lweWithPhases(pLWE, NBR, a, {{0, phase}, {3, phase + 5}}, s, c.ntt);
    Result<std::map<int, rlwe::Ciphertext>> res = eval.Evaluate(ct, {{0, &F}, {3, &F}}, brk);
    ASSERT_TRUE(res.has_value()) << res.error().Message();
    ASSERT_EQ(res->size(), 2u);
    for (const auto& [k, out] : *res) {
      // The output keeps the NTT flag of the parameters it was made with.
      EXPECT_EQ(out.MetaData->IsNTT, c.ntt);
      const uint64_t t = k == 0 ? phase : phase + 5;
      const std::vector<uint64_t> got = decryptRow0(pBR, dec, out);
      EXPECT_LT(maxDistance(got, rotate(Fc.Coeffs[0], t, GateQ), GateQ), int64_t{1} << 22) << "phase " << t;
      const int64_t want = valueAtPhase(gAND, t, NBR) > 0 ? 16776960 : -16776960;
      EXPECT_LT(std::abs(centred(got[0], GateQ) - want), int64_t{1} << 22) << "phase " << t;
    }
  }
}

// Three shapes: LWE degree 16 below the rotation degree 32 in coefficient form, 64 above it in NTT
// form, and equal degrees.
INSTANTIATE_TEST_SUITE_P(Shapes, BlindRotationShapes,
                         ::testing::Values(ShapeCase{4, 5, false}, ShapeCase{6, 5, true}, ShapeCase{5, 5, true}),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                           // Builds names such as LWE4BR5Coeffs from the shape.
                           return "LWE" + std::to_string(info.param.logNLWE) + "BR" +
                                  std::to_string(info.param.logNBR) + (info.param.ntt ? "NTT" : "Coeffs");
                         });

}  // namespace
}  // namespace lattice::blindrot
