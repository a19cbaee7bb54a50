#include "fhe/evaluator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fhe/bitwise_encryptor.h"
#include "fhe/bitwise_evaluator.h"
#include "fhe/fhe_test_fixture.h"
#include "fhe/poly_form.h"
#include "lattice/core/rgsw/blindrot/evaluator.h"
#include "lattice/core/rgsw/blindrot/keys.h"
#include "lattice/utils/testing/fp_modes.h"

namespace fhe {

// Reaches the evaluator's bootstrap with a slot map of the test's choosing.
class EvaluatorInternals {
 public:
  static lattice::Result<Ciphertext> bootstrap(Evaluator& eval, const lattice::rlwe::Ciphertext& ct,
                                               const lattice::ring::Poly* testPoly) {
    return eval.bootstrap(ct, Evaluator::SlotMap{{0, testPoly}});
  }
};

namespace {

using testing::gateKeys;
using testing::KeySet;

using Gate2 = lattice::Result<Ciphertext> (Evaluator::*)(const Ciphertext&, const Ciphertext&);
using Gate3 = lattice::Result<Ciphertext> (Evaluator::*)(const Ciphertext&, const Ciphertext&, const Ciphertext&);

struct Case2 {
  const char* name;
  Gate2 gate;
  std::function<bool(bool, bool)> want;
};

struct Case3 {
  const char* name;
  Gate3 gate;
  std::function<bool(bool, bool, bool)> want;
};

const std::vector<Case2>& twoInputGates() {
  static const std::vector<Case2> cases = {
      {"AND", &Evaluator::AND, [](bool a, bool b) { return a && b; }},
      {"OR", &Evaluator::OR, [](bool a, bool b) { return a || b; }},
      {"XOR", &Evaluator::XOR, [](bool a, bool b) { return a != b; }},
      {"NAND", &Evaluator::NAND, [](bool a, bool b) { return !(a && b); }},
      {"NOR", &Evaluator::NOR, [](bool a, bool b) { return !(a || b); }},
      {"XNOR", &Evaluator::XNOR, [](bool a, bool b) { return a == b; }},
      {"ANDNY", &Evaluator::ANDNY, [](bool a, bool b) { return !a && b; }},
      {"ANDYN", &Evaluator::ANDYN, [](bool a, bool b) { return a && !b; }},
      {"ORNY", &Evaluator::ORNY, [](bool a, bool b) { return !a || b; }},
      {"ORYN", &Evaluator::ORYN, [](bool a, bool b) { return a || !b; }},
  };
  return cases;
}

const std::vector<Case3>& threeInputGates() {
  static const std::vector<Case3> cases = {
      {"MUX", &Evaluator::MUX, [](bool s, bool t, bool f) { return s ? t : f; }},
      {"AND3", &Evaluator::AND3, [](bool a, bool b, bool c) { return a && b && c; }},
      {"OR3", &Evaluator::OR3, [](bool a, bool b, bool c) { return a || b || c; }},
      {"NAND3", &Evaluator::NAND3, [](bool a, bool b, bool c) { return !(a && b && c); }},
      {"NOR3", &Evaluator::NOR3, [](bool a, bool b, bool c) { return !(a || b || c); }},
      {"MAJORITY", &Evaluator::MAJORITY, [](bool a, bool b, bool c) { return (a + b + c) >= 2; }},
  };
  return cases;
}

// A bootstrapped output has the shape of a fresh bit and a phase within a small distance
// of ±Q/8: the noise of one bootstrap, far inside the decoding margin of Q/4.
void expectFreshBit(const KeySet& keys, const Ciphertext& ct, bool want, const std::string& what) {
  ASSERT_EQ(ct.Degree(), 1) << what;
  ASSERT_EQ(ct.Level(), 0) << what;
  ASSERT_EQ(ct.N(), keys.params.N()) << what;
  ASSERT_TRUE(ct.MetaData && ct.MetaData->IsNTT) << what;
  EXPECT_EQ(NewDecryptor(keys.params, keys.sk).Decrypt(ct), want) << what;
  const int64_t q8 = static_cast<int64_t>(keys.params.QLWE() / 8);
  const int64_t noise = testing::phase0(keys.params, keys.sk, ct) - (want ? q8 : -q8);
  EXPECT_LT(std::llabs(noise), q8 / 4) << what << ": noise " << noise;
}

// a + b with the ring's own addition, as a gate sums its inputs.
lattice::rlwe::Ciphertext plainSum(const Parameters& params, const lattice::rlwe::Ciphertext& a,
                                   const lattice::rlwe::Ciphertext& b) {
  const lattice::ring::Ring& r = params.ParamsLWE().RingQ();
  lattice::rlwe::Ciphertext out = a.CopyNew();
  r.Add(a.Value[0], b.Value[0], out.Value[0]);
  r.Add(a.Value[1], b.Value[1], out.Value[1]);
  return out;
}

class GateTest : public ::testing::Test {
 protected:
  static const KeySet& keys() { return gateKeys(); }
  Evaluator eval = NewEvaluator(keys().params, keys().bsk);
  Encryptor enc = NewEncryptor(keys().params, keys().sk);
  Decryptor dec = NewDecryptor(keys().params, keys().sk);
};

// Every gate on every input combination, the inputs untouched.
void runTruthTables(const KeySet& keys, Evaluator& eval, const std::vector<Case2>& two,
                    const std::vector<Case3>& three) {
  const Encryptor enc = NewEncryptor(keys.params, keys.sk);
  const Ciphertext bits[2] = {enc.Encrypt(false), enc.Encrypt(true)};
  const Ciphertext before[2] = {eval.Copy(bits[0]), eval.Copy(bits[1])};
  for (const Case2& c : two) {
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2; ++b) {
        const std::string what = std::string(c.name) + "(" + std::to_string(a) + ", " + std::to_string(b) + ")";
        lattice::Result<Ciphertext> out = (eval.*c.gate)(bits[a], bits[b]);
        ASSERT_TRUE(out) << what << ": " << out.error().Message();
        expectFreshBit(keys, *out, c.want(a, b), what);
      }
    }
  }
  for (const Case3& c : three) {
    for (int m = 0; m < 8; ++m) {
      const int a = m & 1, b = (m >> 1) & 1, d = (m >> 2) & 1;
      const std::string what = std::string(c.name) + "(" + std::to_string(a) + ", " + std::to_string(b) + ", " +
                               std::to_string(d) + ")";
      lattice::Result<Ciphertext> out = (eval.*c.gate)(bits[a], bits[b], bits[d]);
      ASSERT_TRUE(out) << what << ": " << out.error().Message();
      expectFreshBit(keys, *out, c.want(a, b, d), what);
    }
  }
  EXPECT_TRUE(bits[0].Equal(before[0]));
  EXPECT_TRUE(bits[1].Equal(before[1]));
}

TEST_F(GateTest, TruthTablesOfEveryGate) {
  runTruthTables(keys(), eval, twoInputGates(), threeInputGates());
  for (bool b : {false, true}) {
    lattice::Result<Ciphertext> r = eval.Refresh(enc.Encrypt(b));
    ASSERT_TRUE(r) << r.error().Message();
    expectFreshBit(keys(), *r, b, "Refresh");
    EXPECT_EQ(dec.Decrypt(eval.NOT(enc.Encrypt(b))), !b);
  }
}

// A bootstrapped gate's words are round to nearest's in every mode the caller may leave,
// and the gate hands that mode back with no flag of its own raised.
TEST_F(GateTest, SameWordsInEveryFloatingPointMode) {
  const Ciphertext bits[2] = {enc.Encrypt(true), enc.Encrypt(true)};
  lattice::fpenv::testing::ExpectModeIndependent("NAND", [&] {
    lattice::Result<Ciphertext> out = eval.NAND(bits[0], bits[1]);
    return out ? *out->MarshalBinary() : std::vector<uint8_t>{};
  });
  if (lattice::fpenv::testing::TrapsAvailable()) {
    lattice::fpenv::testing::ExpectNoTrap([&] { (void)eval.NAND(bits[0], bits[1]); });
  }
}

TEST_F(GateTest, NotIsExactAndCopyIsDeep) {
  const Ciphertext a = enc.Encrypt(true);
  const Ciphertext nn = eval.NOT(eval.NOT(a));
  EXPECT_EQ(nn.Value[0], a.Value[0]);
  EXPECT_EQ(nn.Value[1], a.Value[1]);
  EXPECT_TRUE(nn.MetaData->IsNTT);
  // The phase of NOT(a) is exactly the negated phase.
  EXPECT_EQ(testing::phase0(keys().params, keys().sk, eval.NOT(a)), -testing::phase0(keys().params, keys().sk, a));

  Ciphertext c = eval.Copy(a);
  EXPECT_TRUE(c.Equal(a));
  EXPECT_NE(c.MetaData.get(), a.MetaData.get());
  c.Value[0].Coeffs[0][0] ^= 1;
  c.Value[1].Coeffs[0][5] ^= 1;
  c.MetaData->IsNTT = false;
  EXPECT_FALSE(c.Equal(a));
  EXPECT_TRUE(a.MetaData->IsNTT);
  EXPECT_EQ(a.Value[0], eval.NOT(eval.NOT(a)).Value[0]);
}

// Sums placed exactly at the operating points (a noiseless phase of x·Q/4) decode as the
// test functions and their negacyclic images say.
TEST_F(GateTest, OperatingPoints) {
  const BootstrapKey& bsk = *keys().bsk;
  struct Case {
    const char* poly;
    const lattice::ring::Poly* tp;
    double x;
    bool want;
  };
  const std::vector<Case> cases = {
      {"AND", &bsk.TestPolyAND, 1, true},         {"AND", &bsk.TestPolyAND, 0, false},
      {"AND", &bsk.TestPolyAND, -1, false},       {"OR", &bsk.TestPolyOR, 1, true},
      {"OR", &bsk.TestPolyOR, 0, true},           {"OR", &bsk.TestPolyOR, -1, false},
      {"NAND", &bsk.TestPolyNAND, 1, false},      {"NAND", &bsk.TestPolyNAND, 0, true},
      {"NAND", &bsk.TestPolyNAND, -1, true},      {"NOR", &bsk.TestPolyNOR, 1, false},
      {"NOR", &bsk.TestPolyNOR, 0, false},        {"NOR", &bsk.TestPolyNOR, -1, true},
      {"XOR", &bsk.TestPolyXOR, 2, false},        {"XOR", &bsk.TestPolyXOR, 0, true},
      {"XOR", &bsk.TestPolyXOR, -2, false},       {"XNOR", &bsk.TestPolyXNOR, 2, true},
      {"XNOR", &bsk.TestPolyXNOR, 0, false},      {"XNOR", &bsk.TestPolyXNOR, -2, true},
      {"MAJORITY", &bsk.TestPolyMAJORITY, 1.5, true},   {"MAJORITY", &bsk.TestPolyMAJORITY, 0.5, true},
      {"MAJORITY", &bsk.TestPolyMAJORITY, -0.5, false}, {"MAJORITY", &bsk.TestPolyMAJORITY, -1.5, false},
      {"ID", &bsk.TestPolyID, 0.5, true},         {"ID", &bsk.TestPolyID, -0.5, false},
      // XOR and XNOR switch halfway between their points, at ±1: a doubled sum 0.6 off
      // either point still reads as that point.
      {"XOR", &bsk.TestPolyXOR, 0.6, true},       {"XOR", &bsk.TestPolyXOR, -0.6, true},
      {"XOR", &bsk.TestPolyXOR, 1.4, false},      {"XOR", &bsk.TestPolyXOR, -1.4, false},
      {"XNOR", &bsk.TestPolyXNOR, 0.6, false},    {"XNOR", &bsk.TestPolyXNOR, -0.6, false},
      {"XNOR", &bsk.TestPolyXNOR, 1.4, true},     {"XNOR", &bsk.TestPolyXNOR, -1.4, true},
  };
  const uint64_t q = keys().params.QLWE();
  for (const Case& c : cases) {
    const double v = c.x * static_cast<double>(q) / 4;
    const uint64_t m = v >= 0 ? static_cast<uint64_t>(v + 0.5) : q - static_cast<uint64_t>(-v + 0.5);
    const Ciphertext ct = testing::noiselessBit(keys().params, keys().sk, m);
    ASSERT_EQ(static_cast<uint64_t>(testing::phase0(keys().params, keys().sk, ct) + static_cast<int64_t>(q)) % q, m);
    lattice::Result<Ciphertext> out = EvaluatorInternals::bootstrap(eval, ct, c.tp);
    ASSERT_TRUE(out) << out.error().Message();
    expectFreshBit(keys(), *out, c.want, std::string(c.poly) + " at " + std::to_string(c.x));
  }
}

// The Galois keys of one rotation, recording every element looked up, in order: the
// sequence of automorphisms follows the rotated ciphertext's mask, so it tells which
// sum a rotation was given.
class RecordingGaloisKeys final : public lattice::rlwe::EvaluationKeySet {
 public:
  RecordingGaloisKeys(std::shared_ptr<const lattice::rlwe::EvaluationKeySet> inner,
                      std::shared_ptr<std::vector<uint64_t>> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  lattice::Result<std::shared_ptr<const lattice::rlwe::GaloisKey>> GetGaloisKey(uint64_t galEl) const override {
    log_->push_back(galEl);
    return inner_->GetGaloisKey(galEl);
  }
  std::vector<uint64_t> GetGaloisKeysList() const override { return inner_->GetGaloisKeysList(); }
  lattice::Result<std::shared_ptr<const lattice::rlwe::RelinearizationKey>> GetRelinearizationKey() const override {
    return inner_->GetRelinearizationKey();
  }

 private:
  std::shared_ptr<const lattice::rlwe::EvaluationKeySet> inner_;
  std::shared_ptr<std::vector<uint64_t>> log_;
};

// A key set over the real one that counts rotations (one Galois key set per rotation),
// records each rotation's lookups, and fails rotation failAt (0: none).
class SpyKeySet final : public lattice::blindrot::BlindRotationEvaluationKeySet {
 public:
  SpyKeySet(std::shared_ptr<const lattice::blindrot::BlindRotationEvaluationKeySet> inner, int failAt)
      : inner_(std::move(inner)), failAt_(failAt) {}
  lattice::Result<std::shared_ptr<const lattice::rgsw::Ciphertext>> GetBlindRotationKey(int i) const override {
    return inner_->GetBlindRotationKey(i);
  }
  lattice::Result<std::shared_ptr<const lattice::rlwe::EvaluationKeySet>> GetEvaluationKeySet() const override {
    const int n = static_cast<int>(rotations.size()) + 1;
    rotations.push_back(std::make_shared<std::vector<uint64_t>>());
    if (n == failAt_) return lattice::Unexpected(lattice::Errorf("no Galois keys for rotation %d", n));
    lattice::Result<std::shared_ptr<const lattice::rlwe::EvaluationKeySet>> evk = inner_->GetEvaluationKeySet();
    if (!evk) return evk;
    return std::make_shared<const RecordingGaloisKeys>(*evk, rotations.back());
  }
  // One log per rotation begun.
  mutable std::vector<std::shared_ptr<std::vector<uint64_t>>> rotations;

 private:
  std::shared_ptr<const lattice::blindrot::BlindRotationEvaluationKeySet> inner_;
  int failAt_;
};

// The bootstrap key with another key set and the same test polynomials.
std::shared_ptr<BootstrapKey> withKeySet(const BootstrapKey& bsk,
                                         std::shared_ptr<const lattice::blindrot::BlindRotationEvaluationKeySet> brk) {
  auto out = std::make_shared<BootstrapKey>(bsk);
  out->BRK = std::move(brk);
  return out;
}

TEST_F(GateTest, CompositeGatesStopAtTheFirstError) {
  struct Case {
    const char* name;
    Gate3 gate;
    int rotations;
  };
  const std::vector<Case> cases = {{"MUX", &Evaluator::MUX, 3},     {"AND3", &Evaluator::AND3, 2},
                                   {"OR3", &Evaluator::OR3, 2},     {"NAND3", &Evaluator::NAND3, 2},
                                   {"NOR3", &Evaluator::NOR3, 2},   {"MAJORITY", &Evaluator::MAJORITY, 1}};
  const Ciphertext t = enc.Encrypt(true), f = enc.Encrypt(false);
  for (const Case& c : cases) {
    for (int n = 1; n <= c.rotations + 1; ++n) {
      auto brk = std::make_shared<SpyKeySet>(keys().bsk->BRK, n);
      Evaluator e = NewEvaluator(keys().params, withKeySet(*keys().bsk, brk));
      lattice::Result<Ciphertext> out = (e.*c.gate)(t, f, t);
      if (n <= c.rotations) {
        ASSERT_FALSE(out) << c.name << " failing at " << n;
        EXPECT_EQ(out.error().Message(), "bootstrap: BlindRotateCore: no Galois keys for rotation " + std::to_string(n));
        EXPECT_EQ(brk->rotations.size(), static_cast<size_t>(n)) << c.name << ": a rotation ran after the first error";
      } else {
        ASSERT_TRUE(out) << c.name << ": " << out.error().Message();
        EXPECT_EQ(brk->rotations.size(), static_cast<size_t>(c.rotations)) << c.name;
      }
    }
  }
}

// MUX rotates s + t first, then NOT(s) + f, then the sum of the two results: each
// rotation's automorphisms match those of a rotation of the sum it should have had.
TEST_F(GateTest, MuxRunsItsPartsInOrder) {
  const Ciphertext s = enc.Encrypt(true), t = enc.Encrypt(false), f = enc.Encrypt(true);
  const auto sum = [&](const lattice::rlwe::Ciphertext& a, const lattice::rlwe::Ciphertext& b) {
    return plainSum(keys().params, a, b);
  };
  // The automorphisms of one rotation of ct.
  const auto trace = [&](const lattice::rlwe::Ciphertext& ct) {
    auto spy = std::make_shared<SpyKeySet>(keys().bsk->BRK, 0);
    Evaluator e = NewEvaluator(keys().params, withKeySet(*keys().bsk, spy));
    lattice::Result<Ciphertext> out = EvaluatorInternals::bootstrap(e, ct, &keys().bsk->TestPolyAND);
    EXPECT_TRUE(out);
    EXPECT_EQ(spy->rotations.size(), 1u);
    return *spy->rotations.at(0);
  };
  lattice::Result<Ciphertext> st = eval.AND(s, t);
  lattice::Result<Ciphertext> nsf = eval.AND(eval.NOT(s), f);
  ASSERT_TRUE(st && nsf);
  const std::vector<std::vector<uint64_t>> want = {trace(sum(s, t)), trace(sum(eval.NOT(s), f)), trace(sum(*st, *nsf))};
  ASSERT_NE(want[0], want[1]) << "the two sums need rotations that tell them apart";

  auto spy = std::make_shared<SpyKeySet>(keys().bsk->BRK, 0);
  Evaluator e = NewEvaluator(keys().params, withKeySet(*keys().bsk, spy));
  lattice::Result<Ciphertext> out = e.MUX(s, t, f);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(dec.Decrypt(*out), false);
  ASSERT_EQ(spy->rotations.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(*spy->rotations[i], want[i]) << "rotation " << i + 1;
}

// With PN10QP27 a gate's result is the rotation's own output: the same polynomials as a
// blind rotation of the sum, in NTT form at level 0.
TEST_F(GateTest, ResultIsTheRotationOfTheSum) {
  const Ciphertext a = enc.Encrypt(true), b = enc.Encrypt(false);
  const lattice::rlwe::Ciphertext sum = plainSum(keys().params, a, b);
  lattice::blindrot::Evaluator br = lattice::blindrot::NewEvaluator(keys().params.ParamsBR(), keys().params.ParamsLWE());
  auto direct = br.Evaluate(sum, {{0, &keys().bsk->TestPolyOR}}, *keys().bsk->BRK);
  ASSERT_TRUE(direct) << direct.error().Message();
  lattice::Result<Ciphertext> out = eval.OR(a, b);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->Value[0], direct->at(0).Value[0]);
  EXPECT_EQ(out->Value[1], direct->at(0).Value[1]);
  EXPECT_TRUE(out->MetaData->IsNTT);
  EXPECT_EQ(out->Level(), 0);
}

TEST_F(GateTest, BootstrapErrors) {
  // A key set without its Galois keys: the rotation's own text behind "bootstrap: ".
  const auto& mem = dynamic_cast<const lattice::blindrot::MemBlindRotationEvaluationKeySet&>(*keys().bsk->BRK);
  auto lacking = std::make_shared<lattice::blindrot::MemBlindRotationEvaluationKeySet>();
  lacking->BlindRotationKeys = mem.BlindRotationKeys;
  const Ciphertext a = enc.Encrypt(true);
  lattice::blindrot::Evaluator br = lattice::blindrot::NewEvaluator(keys().params.ParamsBR(), keys().params.ParamsLWE());
  auto direct = br.Evaluate(a, {{0, &keys().bsk->TestPolyID}}, *lacking);
  ASSERT_FALSE(direct);
  Evaluator e = NewEvaluator(keys().params, withKeySet(*keys().bsk, lacking));
  lattice::Result<Ciphertext> out = e.Refresh(a);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "bootstrap: " + direct.error().Message());
  // Which key the rotation misses first depends on the phase: compare with a + a.
  auto directSum = br.Evaluate(plainSum(keys().params, a, a), {{0, &keys().bsk->TestPolyAND}}, *lacking);
  ASSERT_FALSE(directSum);
  out = e.AND(a, a);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "bootstrap: " + directSum.error().Message());

  // A slot map whose only entry the rotation skips.
  out = EvaluatorInternals::bootstrap(eval, a, nullptr);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "bootstrap: no result for slot 0");
}

TEST_F(GateTest, MisshapenInputsStopTheProgram) {
  const Ciphertext a = enc.Encrypt(true);
  Ciphertext onePoly(lattice::rlwe::Ciphertext(lattice::rlwe::NewElement(keys().params.ParamsLWE(), 0)));
  const Parameters small = testing::mustParams({9, 9, 134215681, 134215681, 7});
  const Ciphertext smallBit = NewEncryptor(small, NewKeyGenerator(small).GenSecretKey()).Encrypt(true);
  EXPECT_THROW((void)eval.AND(a, onePoly), lattice::Panic);
  EXPECT_THROW((void)eval.AND(smallBit, a), lattice::Panic);
  EXPECT_THROW((void)eval.XOR(a, smallBit), lattice::Panic);
  EXPECT_THROW((void)eval.MAJORITY(a, a, smallBit), lattice::Panic);
  EXPECT_THROW((void)eval.NOT(onePoly), lattice::Panic);
  EXPECT_THROW((void)eval.Refresh(smallBit), lattice::Panic);
}

// Every gate, NOT and the composite gates too, stops before any work on an input that is
// not a bit ciphertext of the LWE ring, in any position, beside fitting inputs.
TEST_F(GateTest, EveryGateStopsOnInputsOfAnotherShape) {
  const Ciphertext good = enc.Encrypt(true);
  const lattice::ring::Ring& r = keys().params.ParamsLWE().RingQ();
  Ciphertext degree2 = eval.Copy(good);  // (c0, c1, 0): decrypts as good does
  degree2.Resize(2, 0);
  Ciphertext bare = eval.Copy(good);
  bare.MetaData = nullptr;
  Ciphertext coeffs = eval.Copy(good);  // the same bit in coefficient form
  r.INTT(coeffs.Value[0], coeffs.Value[0]);
  r.INTT(coeffs.Value[1], coeffs.Value[1]);
  coeffs.MetaData->IsNTT = false;
  Ciphertext uneven = eval.Copy(good);
  uneven.Value[1].Coeffs.push_back(uneven.Value[1].Coeffs[0]);
  struct Bad {
    const char* name;
    const Ciphertext* ct;
    std::string want;
  };
  const std::vector<Bad> bads = {
      {"degree 2", &degree2, "fhe: a bit ciphertext needs two polynomials, this one has 3"},
      {"no metadata", &bare, "fhe: a bit ciphertext needs its metadata, this one has none"},
      {"coefficient form", &coeffs, "fhe: a bit ciphertext must be in NTT form, this one is not"},
      {"polynomials of two levels", &uneven, "fhe: a bit ciphertext's polynomials must have the same level"},
  };
  const auto expectStop = [](const std::function<void()>& call, const std::string& want, const std::string& what) {
    try {
      call();
      ADD_FAILURE() << what << ": no stop";
    } catch (const lattice::Panic& p) {
      EXPECT_EQ(std::string(p.what()), want) << what;
    }
  };
  for (const Bad& bad : bads) {
    const Ciphertext& x = *bad.ct;
    expectStop([&] { (void)eval.NOT(x); }, bad.want, std::string("NOT, ") + bad.name);
    expectStop([&] { (void)eval.Refresh(x); }, bad.want, std::string("Refresh, ") + bad.name);
    for (const Case2& c : twoInputGates()) {
      for (int at = 0; at < 2; ++at) {
        const Ciphertext* in[2] = {&good, &good};
        in[at] = &x;
        expectStop([&] { (void)(eval.*c.gate)(*in[0], *in[1]); }, bad.want,
                   std::string(c.name) + " input " + std::to_string(at) + ", " + bad.name);
      }
    }
    for (const Case3& c : threeInputGates()) {
      for (int at = 0; at < 3; ++at) {
        const Ciphertext* in[3] = {&good, &good, &good};
        in[at] = &x;
        expectStop([&] { (void)(eval.*c.gate)(*in[0], *in[1], *in[2]); }, bad.want,
                   std::string(c.name) + " input " + std::to_string(at) + ", " + bad.name);
      }
    }
  }
}

// A bootstrap key as a peer would hand it over: generated, written, read back into a
// fresh key, the original dropped. Its bytes hold four of the eight test polynomials.
class ReadBackKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const KeySet& keys = gateKeys();
    std::shared_ptr<BootstrapKey> written = NewKeyGenerator(keys.params).GenBootstrapKey(keys.sk);
    bytes_ = new std::vector<uint8_t>(written->MarshalBinary().value());
    written_ = new BootstrapKey(*written);
    written_->BRK = nullptr;  // the polynomials alone, to compare with
    const std::weak_ptr<BootstrapKey> gone = written;
    written.reset();
    EXPECT_TRUE(gone.expired());
    auto back = std::make_shared<BootstrapKey>();
    EXPECT_FALSE(back->UnmarshalBinary(*bytes_));
    EXPECT_TRUE(back->TestPolyXOR.Coeffs.empty());
    read_ = new std::shared_ptr<const BootstrapKey>(std::move(back));
  }
  static void TearDownTestSuite() {
    delete bytes_;
    delete written_;
    delete read_;
  }
  static const KeySet& keys() { return gateKeys(); }
  static const std::shared_ptr<const BootstrapKey>& read() { return *read_; }

  static std::vector<uint8_t>* bytes_;
  static BootstrapKey* written_;
  static std::shared_ptr<const BootstrapKey>* read_;
};
std::vector<uint8_t>* ReadBackKey::bytes_ = nullptr;
BootstrapKey* ReadBackKey::written_ = nullptr;
std::shared_ptr<const BootstrapKey>* ReadBackKey::read_ = nullptr;

// The four the bytes leave out come back as they were generated; the four they hold,
// and a restorable one that is there already, are left alone.
TEST_F(ReadBackKey, RestoresTheTestPolynomialsTheBytesLeaveOut) {
  BootstrapKey k = *read();
  detail::restoreTestPolys(keys().params, k);
  EXPECT_TRUE(k.TestPolyXOR.Equal(written_->TestPolyXOR));
  EXPECT_TRUE(k.TestPolyXNOR.Equal(written_->TestPolyXNOR));
  EXPECT_TRUE(k.TestPolyID.Equal(written_->TestPolyID));
  EXPECT_TRUE(k.TestPolyMAJORITY.Equal(written_->TestPolyMAJORITY));
  EXPECT_TRUE(k.TestPolyAND.Equal(written_->TestPolyAND));

  BootstrapKey partial;
  partial.TestPolyXOR = written_->TestPolyOR.CopyNew();
  detail::restoreTestPolys(keys().params, partial);
  EXPECT_TRUE(partial.TestPolyXOR.Equal(written_->TestPolyOR));
  EXPECT_TRUE(partial.TestPolyXNOR.Equal(written_->TestPolyXNOR));
  EXPECT_TRUE(partial.TestPolyAND.Coeffs.empty());
}

TEST_F(ReadBackKey, RunsEveryGate) {
  lattice::Error err;
  Evaluator eval = NewEvaluator(keys().params, read(), &err);
  ASSERT_FALSE(err) << err.Message();
  runTruthTables(keys(), eval, twoInputGates(), threeInputGates());
  const Encryptor enc = NewEncryptor(keys().params, keys().sk);
  for (bool b : {false, true}) {
    lattice::Result<Ciphertext> r = eval.Refresh(enc.Encrypt(b));
    ASSERT_TRUE(r) << r.error().Message();
    expectFreshBit(keys(), *r, b, "Refresh");
  }
}

TEST_F(ReadBackKey, RunsTheIntegerCircuits) {
  BitwiseEvaluator ints = NewBitwiseEvaluator(keys().params, read());
  const BitwisePublicEncryptor enc = NewBitwisePublicEncryptor(keys().params, keys().pk);
  const Decryptor dec = NewDecryptor(keys().params, keys().sk);
  const auto value = [&](const BitCiphertext& c) {
    uint64_t v = 0;
    for (int i = 0; i < c.NumBits(); ++i) v |= uint64_t{dec.Decrypt(c.At(i))} << i;
    return v;
  };
  const BitCiphertext a = enc.EncryptUint64(11, FheUint4).value(), b = enc.EncryptUint64(13, FheUint4).value();
  lattice::Result<BitCiphertext> sum = ints.Add(a, b), diff = ints.Sub(a, b);
  ASSERT_TRUE(sum && diff);
  EXPECT_EQ(value(*sum), 8u);    // 24 mod 16
  EXPECT_EQ(value(*diff), 14u);  // -2 mod 16
  lattice::Result<Ciphertext> lt = ints.Lt(a, b), gt = ints.Lt(b, a), eq = ints.Eq(a, a);
  ASSERT_TRUE(lt && gt && eq);
  EXPECT_TRUE(dec.Decrypt(*lt));
  EXPECT_FALSE(dec.Decrypt(*gt));
  EXPECT_TRUE(dec.Decrypt(*eq));
}

// Keys that do not fit the parameters are refused when the evaluator is made, and every
// bootstrapped gate of that evaluator answers with the refusal instead of stopping.
TEST_F(ReadBackKey, RefusesKeysOfAnotherShape) {
  using lattice::blindrot::MemBlindRotationEvaluationKeySet;
  using lattice::ring::NewPoly;
  const uint64_t q = keys().params.QBR();
  const auto& mem = dynamic_cast<const MemBlindRotationEvaluationKeySet&>(*read()->BRK);
  // The key with its key set edited in a copy (the keys themselves shared unless replaced).
  const auto withSet = [&](BootstrapKey& k, const std::function<void(MemBlindRotationEvaluationKeySet&)>& edit) {
    auto set = std::make_shared<MemBlindRotationEvaluationKeySet>(mem);
    edit(*set);
    k.BRK = std::move(set);
  };
  // The key with key i of one list of the set replaced by an edited copy.
  const auto keyEdited = [&](auto list, size_t i, auto edit) {
    return [=](BootstrapKey& k) {
      withSet(k, [&](MemBlindRotationEvaluationKeySet& s) {
        auto& keys = s.*list;
        auto key = std::make_shared<typename std::decay_t<decltype(keys)>::value_type::element_type>(
            keys.at(i)->CopyNew());
        edit(*key);
        keys[i] = key;
      });
    };
  };
  const auto rgswEdited = [&](size_t i, auto edit) {
    return keyEdited(&MemBlindRotationEvaluationKeySet::BlindRotationKeys, i, edit);
  };
  const auto galoisEdited = [&](size_t i, auto edit) {
    return keyEdited(&MemBlindRotationEvaluationKeySet::AutomorphismKeys, i, edit);
  };
  struct Case {
    const char* name;
    std::function<void(BootstrapKey&)> edit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no key set", [](BootstrapKey& k) { k.BRK = nullptr; }, "no blind-rotation keys"},
      {"a stored polynomial missing", [](BootstrapKey& k) { k.TestPolyAND = {}; }, "TestPolyAND: 0 rows, not 1"},
      {"another ring degree", [](BootstrapKey& k) { k.TestPolyOR = NewPoly(512, 0); },
       "TestPolyOR: row 0 of 512 words, not 1024"},
      {"another level", [](BootstrapKey& k) { k.TestPolyNAND = NewPoly(1024, 1); }, "TestPolyNAND: 2 rows, not 1"},
      {"a word not reduced", [&](BootstrapKey& k) { k.TestPolyNOR.Coeffs[0][7] = q; },
       "TestPolyNOR: row 0 holds 134215681, not below its modulus 134215681"},
      {"a restorable polynomial given in another shape",
       [](BootstrapKey& k) { k.TestPolyMAJORITY = NewPoly(2048, 0); }, "TestPolyMAJORITY: row 0 of 2048 words, not 1024"},
      {"a blind-rotation key short",
       [&](BootstrapKey& k) { withSet(k, [](auto& s) { s.BlindRotationKeys.pop_back(); }); },
       "1023 blind-rotation keys, not 1024"},
      {"a blind-rotation key missing",
       [&](BootstrapKey& k) { withSet(k, [](auto& s) { s.BlindRotationKeys[5] = nullptr; }); },
       "blind-rotation key 5 is missing"},
      {"a blind-rotation key of another ring degree",
       rgswEdited(3, [](lattice::rgsw::Ciphertext& c) { c.Value[1].Value[0][2][1].Q.Coeffs[0].resize(512); }),
       "blind-rotation key 3, part 1: entry (0, 2), polynomial 1 over Q: row 0 of 512 words, not 1024"},
      {"a blind-rotation key of another digit width", rgswEdited(0, [](lattice::rgsw::Ciphertext& c) { c.Value[0].BaseTwoDecomposition = 9; }),
       "blind-rotation key 0, part 0: base-two width 9, not 7"},
      {"a blind-rotation key with a digit fewer", rgswEdited(1, [](lattice::rgsw::Ciphertext& c) { c.Value[0].Value[0].pop_back(); }),
       "blind-rotation key 1, part 0: row 0 of 3 digits, not 4"},
      {"an automorphism key missing",
       [&](BootstrapKey& k) { withSet(k, [](auto& s) { s.AutomorphismKeys[10] = nullptr; }); },
       "automorphism key 10 is missing"},
      {"an automorphism key of another ring", galoisEdited(0, [](lattice::rlwe::GaloisKey& g) { g.NthRoot = 1024; }),
       "automorphism key 0 for NthRoot 1024, not 2048"},
      {"a prepared blind-rotation key empty",
       [&](BootstrapKey& k) {
         withSet(k, [](auto& s) { s.PreparedBlindRotationKeys[4] = std::make_shared<const lattice::rgsw::PreparedCiphertext>(); });
       },
       "prepared blind-rotation key 4: empty"},
      {"a prepared automorphism key folded for another modulus",
       [&](BootstrapKey& k) {
         withSet(k, [](auto& s) {
           s.PreparedAutomorphismKeys[3] = std::make_shared<const lattice::rlwe::PreparedGaloisKey>(
               lattice::rlwe::PreparedGaloisKey::From(*s.AutomorphismKeys[3], 134203393));
         });
       },
       "prepared automorphism key 3: folded for the modulus 134203393, not 134215681"},
      {"an automorphism key with a part over P",
       galoisEdited(2, [](lattice::rlwe::GaloisKey& g) { g.Value[0][1][0].P = lattice::ring::NewPoly(1024, 0); }),
       "automorphism key 2: entry (0, 1), polynomial 0 over P: 1 rows, not 0"},
  };
  const Encryptor enc = NewEncryptor(keys().params, keys().sk);
  const Ciphertext t = enc.Encrypt(true), f = enc.Encrypt(false);
  const auto expectRefused = [&](std::shared_ptr<const BootstrapKey> k, const std::string& want,
                                 const std::string& what) {
    lattice::Error err;
    Evaluator e = NewEvaluator(keys().params, k, &err);
    EXPECT_EQ(err.Message(), "invalid bootstrap key: " + want) << what;
    const lattice::Result<Ciphertext> outs[] = {e.AND(t, f), e.XOR(t, f), e.MUX(t, f, t), e.Refresh(t)};
    for (const auto& out : outs) {
      ASSERT_FALSE(out) << what;
      EXPECT_EQ(out.error().Message(), err.Message()) << what;
    }
    EXPECT_TRUE(NewDecryptor(keys().params, keys().sk).Decrypt(e.NOT(f))) << what;
  };
  for (const Case& c : cases) {
    auto k = std::make_shared<BootstrapKey>(*read());
    c.edit(*k);
    expectRefused(k, c.want, c.name);
  }
  expectRefused(nullptr, "no blind-rotation keys", "no key");

  // From bytes: the last polynomial rewritten over a ring of half the degree reads, and
  // is refused, for gates and integers alike.
  const size_t polyBytes = 8 + 8 * static_cast<size_t>(keys().params.NBR());
  std::vector<uint8_t> b(bytes_->begin(), bytes_->end() - static_cast<long>(polyBytes));
  ASSERT_FALSE(detail::serializePoly(b, NewPoly(512, 0)));
  auto k = std::make_shared<BootstrapKey>();
  ASSERT_FALSE(k->UnmarshalBinary(b));
  expectRefused(k, "TestPolyNOR: row 0 of 512 words, not 1024", "from bytes");
  BitwiseEvaluator ints = NewBitwiseEvaluator(keys().params, k);
  const BitwisePublicEncryptor penc = NewBitwisePublicEncryptor(keys().params, keys().pk);
  const BitCiphertext x = penc.EncryptUint64(3, FheUint4).value();
  lattice::Result<BitCiphertext> sum = ints.Add(x, x);
  ASSERT_FALSE(sum);
  EXPECT_NE(sum.error().Message().find("invalid bootstrap key: TestPolyNOR: row 0 of 512 words, not 1024"),
            std::string::npos)
      << sum.error().Message();
}

// A key generated in memory over another blind-rotation modulus, of the same degree and
// width: its words all lie below ours, its prepared forms are folded for its own modulus.
// Refused when the evaluator is made; every bootstrapped gate returns the refusal.
TEST(GateKeyOfAnotherModulus, IsRefusedAndEveryGateReturnsTheRefusal) {
  const KeySet& keys = gateKeys();
  const KeySet other({10, 10, 134203393, 134203393, 7});
  lattice::Error err;
  Evaluator eval = NewEvaluator(keys.params, other.bsk, &err);
  EXPECT_EQ(err.Message(),
            "invalid bootstrap key: prepared blind-rotation key 0: folded for the modulus 134203393, not 134215681");
  const Encryptor enc = NewEncryptor(keys.params, keys.sk);
  const Ciphertext t = enc.Encrypt(true), f = enc.Encrypt(false);
  for (const Case2& c : twoInputGates()) {
    lattice::Result<Ciphertext> out = (eval.*c.gate)(t, f);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().Message(), err.Message()) << c.name;
  }
  for (const Case3& c : threeInputGates()) {
    lattice::Result<Ciphertext> out = (eval.*c.gate)(t, f, t);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().Message(), err.Message()) << c.name;
  }
  lattice::Result<Ciphertext> out = eval.Refresh(t);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), err.Message());
}

// The ends of the digit widths accepted at PN10QP27's rings, 1 and 7, give right gates on
// gate outputs (sums of two bootstrapped bits, the tightest margin), each output with the
// noise of a fresh bit. Width 1 keys take about 1.4 GB while the test runs.
TEST(DigitWidthRange, BothEndsGiveRightGatesOnGateOutputs) {
  for (int w : {1, 7}) {
    std::unique_ptr<KeySet> own;
    const KeySet* keys = &gateKeys();
    if (w != PN10QP27.BaseTwoDecomposition) {
      ParametersLiteral lit = PN10QP27;
      lit.BaseTwoDecomposition = w;
      own = std::make_unique<KeySet>(lit);
      keys = own.get();
    }
    Evaluator eval = NewEvaluator(keys->params, keys->bsk);
    const Encryptor enc = NewEncryptor(keys->params, keys->sk);
    lattice::Result<Ciphertext> f = eval.Refresh(enc.Encrypt(false)), t = eval.Refresh(enc.Encrypt(true));
    ASSERT_TRUE(f && t);
    const Ciphertext* bits[2] = {&*f, &*t};
    const std::vector<Case2>& gates = twoInputGates();
    for (size_t g = 0; g < 6; ++g) {  // AND, OR, XOR, NAND, NOR, XNOR
      for (int m = 0; m < 4; ++m) {
        const int a = m & 1, b = m >> 1;
        const std::string what = "width " + std::to_string(w) + ": " + gates[g].name + "(" + std::to_string(a) + ", " +
                                 std::to_string(b) + ")";
        lattice::Result<Ciphertext> out = (eval.*gates[g].gate)(*bits[a], *bits[b]);
        ASSERT_TRUE(out) << what << ": " << out.error().Message();
        expectFreshBit(*keys, *out, gates[g].want(a, b), what);
      }
    }
  }
}

// Every bootstrap resets the noise, so a long chain of gates, each fed with earlier
// outputs, keeps decrypting.
// About 25 s of bootstraps: labelled long in CTest, left out of the default run.
TEST(GateChain, AThousandGates) {
  const KeySet& keys = gateKeys();
  Evaluator eval = NewEvaluator(keys.params, keys.bsk);
  const Encryptor enc = NewEncryptor(keys.params, keys.sk);
  const Decryptor dec = NewDecryptor(keys.params, keys.sk);
  std::vector<Ciphertext> ct;
  std::vector<bool> v;
  for (bool b : {true, false, true}) {
    ct.push_back(enc.Encrypt(b));
    v.push_back(b);
  }
  for (int i = 0; i < 1000; ++i) {
    const size_t n = ct.size();
    const Ciphertext &x = ct[n - 1], &y = ct[n - 2], &z = ct[n - 3];
    const bool a = v[n - 1], b = v[n - 2], c = v[n - 3];
    lattice::Result<Ciphertext> out;
    bool want = false;
    switch (i % 5) {
      case 0: out = eval.XOR(x, y); want = a != b; break;
      case 1: out = eval.NAND(x, z); want = !(a && c); break;
      case 2: out = eval.MAJORITY(x, y, z); want = (a + b + c) >= 2; break;
      case 3: out = eval.ORYN(x, y); want = a || !b; break;
      default: out = eval.XNOR(x, z); want = a == c; break;
    }
    ASSERT_TRUE(out) << "gate " << i << ": " << out.error().Message();
    ASSERT_EQ(dec.Decrypt(*out), want) << "gate " << i;
    ct.push_back(std::move(*out));
    v.push_back(want);
    if (ct.size() > 8) {
      ct.erase(ct.begin());
      v.erase(v.begin());
    }
  }
}

// Equal degrees, an LWE modulus other than the blind-rotation modulus: the results are
// switched to the LWE modulus coefficient by coefficient, under the same secret.
TEST(GateOtherModulus, GatesThroughTheModulusSwitch) {
  const KeySet keys({10, 10, 67104769, 134215681, 7});
  ASSERT_NE(keys.sk.SKLWE.get(), keys.sk.SKBR.get());
  // The same secret over both rings.
  const auto coeffs = [](const lattice::ring::Ring& r, const lattice::rlwe::SecretKey& sk) {
    lattice::ring::Poly c = sk.Value.Q.CopyNew();
    r.INTT(c, c);
    r.IMForm(c, c);
    std::vector<mpz_class> s(static_cast<size_t>(r.N()));
    r.PolyToBigintCentered(c, 1, s);
    return s;
  };
  EXPECT_EQ(coeffs(keys.params.ParamsLWE().RingQ(), *keys.sk.SKLWE),
            coeffs(keys.params.ParamsBR().RingQ(), *keys.sk.SKBR));

  Evaluator eval = NewEvaluator(keys.params, keys.bsk);
  const std::vector<Case2>& two = twoInputGates();
  const std::vector<Case3>& three = threeInputGates();
  runTruthTables(keys, eval, {two[0], two[2], two[3]}, {three[5]});
  const Encryptor enc = NewEncryptor(keys.params, keys.sk);
  // The switch's roundings are round to nearest's whatever mode the caller left.
  const Ciphertext bits[2] = {enc.Encrypt(false), enc.Encrypt(true)};
  lattice::fpenv::testing::ExpectModeIndependent("NAND through the switch", [&] {
    lattice::Result<Ciphertext> out = eval.NAND(bits[0], bits[1]);
    return out ? *out->MarshalBinary() : std::vector<uint8_t>{};
  });
  for (bool b : {false, true}) {
    lattice::Result<Ciphertext> r = eval.Refresh(enc.Encrypt(b));
    ASSERT_TRUE(r) << r.error().Message();
    expectFreshBit(keys, *r, b, "Refresh");
  }
}

}  // namespace
}  // namespace fhe
