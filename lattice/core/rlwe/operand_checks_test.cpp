// Operands from outside: a ciphertext or plaintext of another ring degree stops every
// public operation at its entry, and ValidateElement refuses what the readers cannot
// check (words at or above their modulus, another ring degree, level or degree). Workers
// moved from stop every operation with the one text that names them as empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "lattice/core/rlwe/evaluator_test.h"
#include "lattice/core/rlwe/rlwe.h"

namespace lattice::rlwe {
namespace {

using testing::KeyContext;

// A one-modulus parameter set with 2^logN coefficients per row: 4 gives degree 16 and 5 gives
// degree 32.
Parameters paramsOfDegree(int logN) {
  ParametersLiteral lit;
  lit.LogN = logN;
  lit.Q = std::vector<uint64_t>{134215681};
  lit.NTTFlag = true;
  auto [p, err] = NewParametersFromLiteral(lit);
  // A bad literal throws here, which fails the test that built it.
  if (err) throw std::runtime_error(err.Message());
  return p;
}

// Fails the test when f returns normally. A Panic must carry exactly the text want; any other
// exception propagates out of the test.
void expectStop(const std::function<void()>& f, const std::string& want) {
  try {
    f();
    ADD_FAILURE() << "no stop, expected: " << want;
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()), want);
  }
}

// A degree-32 ciphertext and plaintext (as read from bytes) with degree-16 parameters:
// each ran through, using the first 16 words of every row.
TEST(OperandChecks, AnotherRingDegreeStopsEveryOperation) {
  KeyContext small(paramsOfDegree(4));
  // The large parameters only build the foreign operands; every worker uses the small ones.
  const Parameters large = paramsOfDegree(5);
  const Parameters& p = small.params;
  const uint64_t galEl = p.GaloisElement(1);
  EvaluationKeyParameters ep;
  ep.BaseTwoDecomposition = 7;
  auto gks = small.kgen->GenGaloisKeysNew(std::vector<uint64_t>{galEl}, *small.sk, std::vector<EvaluationKeyParameters>{ep});
  const Evaluator eval = NewEvaluator(p, std::make_shared<MemEvaluationKeySet>(NewMemEvaluationKeySet(nullptr, gks)));
  const PreparedGaloisKey prepared = PreparedGaloisKey::From(*gks[0]);

  // Both foreign operands are marked NTT just like ct16, so each pair differs only in ring degree.
  Ciphertext ct32 = NewCiphertext(large, 1, 0);
  ct32.MetaData->IsNTT = true;
  Plaintext pt32 = NewPlaintext(large, 0);
  pt32.MetaData->IsNTT = true;
  Ciphertext ct16 = NewCiphertext(p, 1, 0);
  ct16.MetaData->IsNTT = true;
  Plaintext pt16 = NewPlaintext(p, 0);
  // Every entry point is expected to stop with this text under its own prefix.
  const std::string degree = "operand of ring degree 32, the parameters' is 16";

  expectStop([&] { small.dec->Decrypt(ct32, pt16); }, "cannot Decrypt: " + degree);
  expectStop([&] { (void)small.enc->Encrypt(pt32, ct16); }, "cannot Encrypt: " + degree);
  expectStop([&] { (void)small.enc->EncryptZero(ct32); }, "cannot EncryptZero: " + degree);
  expectStop([&] { (void)eval.Automorphism(ct32, galEl, ct16); }, "cannot apply Automorphism: " + degree);
  // ct32 in the output position shows that outputs are checked as well as inputs.
  expectStop([&] { (void)eval.Automorphism(ct16, galEl, ct32); }, "cannot apply Automorphism: " + degree);
  expectStop([&] { (void)eval.Automorphism(ct32, prepared, ct16); }, "cannot apply Automorphism: " + degree);
  // The row passed to GadgetProduct comes from ct32, so the check covers a bare polynomial operand
  // too.
  expectStop([&] { eval.GadgetProduct(0, ct32.Value[1], *gks[0], ct16); }, "cannot GadgetProduct: " + degree);
  expectStop([&] { (void)eval.InitOutputUnaryOp(&ct32, &ct16); }, "cannot InitOutputUnaryOp: " + degree);
  // The operands of the parameters' degree still run.
  EXPECT_FALSE(eval.Automorphism(ct16, galEl, ct16));
}

// Two Q moduli and one P modulus, so that every operation of the evaluator has its shape.
Parameters paramsWithP();

// Every coefficient of el distinct from zero, so that a write shows.
template <class El>
void fillNonZero(El& el) {
  // v++ % 1000 + 1 fills the coefficients 2, 3, ..., 1000, 1, 2, ..., so no coefficient is ever
  // zero.
  uint64_t v = 1;
  for (auto& p : el.Value) {
    // Elements over Q·P have Q and P parts, and both are filled; plain polynomials have their rows
    // filled directly.
    if constexpr (requires { p.Q; }) {
      for (auto* part : {&p.Q, &p.P})
        for (auto& row : part->Coeffs)
          for (uint64_t& c : row) c = v++ % 1000 + 1;
    } else {
      for (auto& row : p.Coeffs)
        for (uint64_t& c : row) c = v++ % 1000 + 1;
    }
  }
}

// Keys whose width field no longer fits their columns (set after generation) stop every
// operation that multiplies by them, at its entry: the outputs are as they were. The
// product went through, to noise of the modulus' size.
TEST(OperandChecks, AKeyWhoseWidthDoesNotFitItsColumnsStopsEveryOperation) {
  // Each key is generated with width 7 and then given width 0, so its stored columns no longer
  // match its width field.
  KeyContext kc(paramsWithP());
  const Parameters& p = kc.params;
  const uint64_t galEl = p.GaloisElement(1);
  EvaluationKeyParameters ep;
  ep.BaseTwoDecomposition = 7;
  const std::vector<EvaluationKeyParameters> eps{ep};
  auto gks = kc.kgen->GenGaloisKeysNew(std::vector<uint64_t>{galEl}, *kc.sk, eps);
  auto rlk = kc.kgen->GenRelinearizationKeyNew(*kc.sk, eps);
  EvaluationKey evk = *kc.kgen->GenEvaluationKeyNew(*kc.sk, *kc.sk, eps);
  // Width 0 is one column per row; these keys hold ceil(30 / 7) = 5.
  gks[0]->BaseTwoDecomposition = 0;
  rlk->BaseTwoDecomposition = 0;
  evk.BaseTwoDecomposition = 0;
  const GaloisKey& gk = *gks[0];
  // The Galois and relinearization keys are served through the evaluator's key set, while evk is
  // passed directly to ApplyEvaluationKey.
  const Evaluator eval = NewEvaluator(p, std::make_shared<MemEvaluationKeySet>(NewMemEvaluationKeySet(rlk, gks)));
  const PreparedGaloisKey prepared = PreparedGaloisKey::From(gk);
  // This prepared key is not packed, so Automorphism by it reaches the GadgetProduct check, as the
  // texts below expect.
  ASSERT_FALSE(prepared.Packed());

  // The operands at level 0, the outputs at level 1: a resize to the operation's level
  // before the check would show as well.
  ring::Poly msg;
  const Ciphertext ct = kc.encryptUniform(0, true, 7, msg);
  // A degree-2 operand for Relinearize, filled nonzero like the other operands.
  Ciphertext ct2 = NewCiphertext(p, 2, 0);
  ct2.MetaData->IsNTT = true;
  fillNonZero(ct2);
  Ciphertext out = kc.encryptUniform(1, true, 8, msg);
  const Ciphertext outBefore = out.CopyNew();
  // A Q·P element with copied metadata, filled nonzero so that any write to it would change it.
  Element<ringqp::Poly> ctQP(std::make_shared<MetaData>(*ct.MetaData), NewVectorQP(p, 2, 0, 0));
  fillNonZero(ctQP);
  const Element<ringqp::Poly> ctQPBefore = ctQP;
  std::vector<ringqp::Poly> decomp = eval.Pool().GetBuffDecompQP(p, 0, 0);
  // The decomposition is made once, before any case, so the hoisted cases receive a ready
  // decomposition.
  eval.DecomposeNTT(0, 0, 1, ct.Value[1], true, decomp);

  // Width 0 needs 1 column per row, but the keys hold 5.
  const std::string fits = "BaseTwoDecomposition 0 needs 1 column in row 0 but the gadget ciphertext has 5";
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string want;
  };
  // Operations that go through GadgetProduct share its text. The hoisted ones share the text of
  // GadgetProductHoisted.
  const std::vector<Case> cases = {
      {"GadgetProduct", [&] { eval.GadgetProduct(0, ct.Value[1], gk, out); }, "cannot GadgetProduct: " + fits},
      {"GadgetProductLazy", [&] { (void)eval.GadgetProductLazy(0, ct.Value[1], gk, ctQP); },
       "cannot GadgetProduct: " + fits},
      {"ApplyEvaluationKey", [&] { (void)eval.ApplyEvaluationKey(ct, evk, out); }, "cannot GadgetProduct: " + fits},
      {"Relinearize", [&] { (void)eval.Relinearize(ct2, out); }, "cannot GadgetProduct: " + fits},
      {"Automorphism", [&] { (void)eval.Automorphism(ct, galEl, out); }, "cannot GadgetProduct: " + fits},
      {"Automorphism by a prepared key", [&] { (void)eval.Automorphism(ct, prepared, out); },
       "cannot GadgetProduct: " + fits},
      {"GadgetProductHoisted", [&] { eval.GadgetProductHoisted(0, decomp, gk, out); },
       "cannot GadgetProductHoisted: " + fits},
      {"GadgetProductHoistedLazy", [&] { (void)eval.GadgetProductHoistedLazy(0, decomp, gk, ctQP); },
       "cannot GadgetProductHoisted: " + fits},
      {"AutomorphismHoisted", [&] { (void)eval.AutomorphismHoisted(0, ct, decomp, galEl, out); },
       "cannot GadgetProductHoisted: " + fits},
      {"AutomorphismHoistedLazy", [&] { (void)eval.AutomorphismHoistedLazy(0, ct, decomp, galEl, ctQP); },
       "cannot GadgetProductHoisted: " + fits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectStop(c.call, c.want);
    // Both outputs are compared after each case, which shows that the stop comes before any write.
    EXPECT_TRUE(out.Equal(outBefore));
    EXPECT_TRUE(ctQP.Equal(ctQPBefore));
  }
  // The decomposition buffer goes back to the pool it came from.
  eval.Pool().RecycleBuffDecompQP(decomp);

  // The packed form of a Galois key of the gate shape holds the digits the key had: with
  // the width set from 7 to 6 it has 4 where 5 are needed, folded or not.
  KeyContext gate(paramsOfDegree(4));
  const uint64_t q = gate.params.Q()[0];
  const uint64_t gateGalEl = gate.params.GaloisElement(1);
  auto gateKeys = gate.kgen->GenGaloisKeysNew(std::vector<uint64_t>{gateGalEl}, *gate.sk, eps);
  // Width 6 asks for 5 columns where the key holds 4.
  gateKeys[0]->BaseTwoDecomposition = 6;
  const Evaluator gateEval =
      NewEvaluator(gate.params, std::make_shared<MemEvaluationKeySet>(NewMemEvaluationKeySet(nullptr, gateKeys)));
  const Ciphertext gateCt = gate.encryptUniform(0, true, 9, msg);
  Ciphertext gateOut = gate.encryptUniform(0, true, 10, msg);
  const Ciphertext gateOutBefore = gateOut.CopyNew();
  const std::string six = "BaseTwoDecomposition 6 needs 5 columns in row 0 but the gadget ciphertext has 4";
  // The key found by Galois element stops in GadgetProduct.
  expectStop([&] { (void)gateEval.Automorphism(gateCt, gateGalEl, gateOut); }, "cannot GadgetProduct: " + six);
  // The packed form is built both without folding and folded for the one modulus q, and both forms
  // stop at the Automorphism entry rather than in GadgetProduct.
  for (uint64_t foldFor : {uint64_t{0}, q}) {
    const PreparedGaloisKey packed = PreparedGaloisKey::From(*gateKeys[0], foldFor);
    ASSERT_TRUE(packed.Packed());
    expectStop([&] { (void)gateEval.Automorphism(gateCt, packed, gateOut); }, "cannot apply Automorphism: " + six);
  }
  // None of the three stops wrote to gateOut.
  EXPECT_TRUE(gateOut.Equal(gateOutBefore));
}

TEST(OperandChecks, ValidateElement) {
  KeyContext kc(paramsOfDegree(4));
  const Parameters& p = kc.params;
  ring::Poly msg;
  const Ciphertext good = kc.encryptUniform(0, true, 3, msg);
  // The default degree also accepts this degree-1 ciphertext.
  EXPECT_FALSE(ValidateElement(p, good, 1));
  EXPECT_FALSE(ValidateElement(p, good));

  struct Case {
    const char* name;
    std::function<void(Ciphertext&)> change;
    int degree;
    std::string error;
  };
  const Case cases[] = {
      // The word that overflowed the decryptor's sum into a wrong plaintext.
      {"word 2^64 - 1", [](Ciphertext& c) { c.Value[1].Coeffs[0][5] = ~uint64_t{0}; }, 1,
       "invalid rlwe.Element: polynomial 1, row 0 holds 18446744073709551615, not below its modulus 134215681"},
      {"word q", [](Ciphertext& c) { c.Value[0].Coeffs[0][15] = 134215681; }, 1,
       "invalid rlwe.Element: polynomial 0, row 0 holds 134215681, not below its modulus 134215681"},
      {"ring degree 32", [](Ciphertext& c) { for (auto& v : c.Value) v.Coeffs[0].resize(32); }, 1,
       "invalid rlwe.Element: ring degree 32, the parameters' is 16"},
      {"level above the chain", [](Ciphertext& c) { for (auto& v : c.Value) v.Coeffs.push_back(v.Coeffs[0]); }, 1,
       "invalid rlwe.Element: level 1 outside [0, 0]"},
      {"levels differ", [](Ciphertext& c) { c.Value[1].Coeffs.clear(); }, 1,
       "invalid rlwe.Element: polynomial 1 of level -1, polynomial 0 of 0"},
      {"degree", [](Ciphertext&) {}, 2, "invalid rlwe.Element: degree 1, want 2"},
      {"no metadata", [](Ciphertext& c) { c.MetaData.reset(); }, 1, "invalid rlwe.Element: no metadata"},
  };
  // Each case changes a fresh copy, so exactly one fault is present when ValidateElement runs.
  for (const Case& c : cases) {
    Ciphertext bad = good.CopyNew();
    c.change(bad);
    EXPECT_EQ(ValidateElement(p, bad, c.degree).Message(), c.error) << c.name;
  }
}

// Moves out of v and hands back the source.
template <class T>
T movedFrom(T v) {
  // T is taken by value, so a caller's lvalue is copied in and only that copy is moved from. The
  // caller's own worker stays usable.
  T taken(std::move(v));
  (void)taken;
  // The returned object is the moved-from source, left in the state a move leaves behind.
  return v;  // NOLINT: the moved-from object is the subject
}

struct WorkerCase {
  std::string name;
  std::function<void()> call;
};

// Runs every case and expects the same stop text from each one.
void expectEachStops(const std::vector<WorkerCase>& cases, const std::string& want) {
  for (const WorkerCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectStop(c.call, want);
  }
}

Parameters paramsWithP() {
  ParametersLiteral lit;
  lit.LogN = 4;
  // Two 30-bit Q moduli and one 31-bit P modulus. The 30 is the bit count behind the 5 columns of
  // the width-7 keys above.
  lit.LogQ = std::vector<int>{30, 30};
  lit.LogP = std::vector<int>{31};
  lit.NTTFlag = true;
  auto [p, err] = NewParametersFromLiteral(lit);
  if (err) throw std::runtime_error(err.Message());
  return p;
}

// Every operation of a moved-from worker, and of a copy of one, stops with its one text
// (none reaches a null sampler, decomposer or pool); the worker moved to works on.
TEST(EmptyWorkers, EveryOperationOfAMovedFromWorkerStops) {
  KeyContext kc(paramsWithP());
  const Parameters& p = kc.params;
  const uint64_t galEl = p.GaloisElement(1);
  // These keys use the default EvaluationKeyParameters.
  auto gks = kc.kgen->GenGaloisKeysNew(std::vector<uint64_t>{galEl}, *kc.sk);
  const GaloisKey& gk = *gks[0];
  auto rlkMade = kc.kgen->GenRelinearizationKeyNew(*kc.sk);
  auto keys = std::make_shared<MemEvaluationKeySet>(NewMemEvaluationKeySet(rlkMade, gks));
  const PreparedGaloisKey prepared = PreparedGaloisKey::From(gk);
  const EvaluationKey evk = *kc.kgen->GenEvaluationKeyNew(*kc.sk, *kc.sk);

  ring::Poly msg;
  // The operands sit at level 1, which is the top of the two-modulus Q chain.
  const Ciphertext ct = kc.encryptUniform(1, true, 7, msg);
  Ciphertext out = NewCiphertext(p, 1, 1);
  Ciphertext ct2 = NewCiphertext(p, 2, 1);
  ct2.MetaData->IsNTT = true;
  Plaintext pt = NewPlaintext(p, 1);
  Element<ringqp::Poly> ctQP(std::make_shared<MetaData>(*ct.MetaData), NewVectorQP(p, 2, 1, 0));
  std::vector<ringqp::Poly> decomp;
  // The two decomposition entries are built directly from NewVectorQP rather than taken from a
  // pool.
  for (int i = 0; i < 2; ++i) decomp.push_back(NewVectorQP(p, 1, 1, 0)[0]);
  ring::Poly rowQ = p.RingQ().NewPoly(), rowQ2 = p.RingQ().NewPoly(), rowP = p.RingP()->NewPoly();
  SecretKey sk = NewSecretKey(p);
  PublicKey pk = NewPublicKey(p);
  EvaluationKey evkOut = evk.CopyNew();
  RelinearizationKey rlk = *rlkMade;
  GaloisKey gkOut = gk.CopyNew();

  // kc's encryptor, key generator and decryptor are copied before the move, so kc.enc, kc.kgen and
  // kc.dec remain usable.
  const Encryptor enc = movedFrom(*kc.enc);
  // A copy of an empty worker must be just as empty.
  const Encryptor encCopy = enc;
  const KeyGenerator kgen = movedFrom(*kc.kgen);
  const Decryptor dec = movedFrom(*kc.dec);
  Evaluator eval = NewEvaluator(p, keys);
  Evaluator evalTo = NewEvaluator(p, keys);
  // Move assignment leaves eval as the empty worker, while evalTo takes over its state.
  evalTo = std::move(eval);  // eval is the empty one
  // The same check for evaluators: a copy of the empty one must be empty too.
  const Evaluator evalCopy = eval;

  // What an encryptor offers, the key generator too.
  const auto encryptorCases = [&](const Encryptor& e) {
    return std::vector<WorkerCase>{
        {"GetRLWEParameters", [&] { (void)e.GetRLWEParameters(); }},
        {"Encrypt", [&] { (void)e.Encrypt(pt, out); }},
        {"Encrypt of zero", [&] { (void)e.Encrypt(nullptr, out); }},
        {"Encrypt over Q·P", [&] { (void)e.Encrypt(nullptr, ctQP); }},
        {"Encrypt of a plaintext over Q·P", [&] { (void)e.Encrypt(pt, ctQP); }},
        {"EncryptZero", [&] { (void)e.EncryptZero(out); }},
        {"EncryptZero over Q·P", [&] { (void)e.EncryptZero(ctQP); }},
        {"WithKey()", [&] { (void)e.WithKey(); }},
        {"WithKey(sk)", [&] { (void)e.WithKey(kc.sk); }},
        {"PRNG", [&] { (void)e.PRNG(); }},
        {"Key", [&] { (void)e.Key(); }},
    };
  };
  const std::string encText = "cannot encrypt: the rlwe.Encryptor is empty (moved from): it has no parameters";
  expectEachStops(encryptorCases(enc), encText);
  expectEachStops(encryptorCases(encCopy), encText);
  // A worker is a parameter provider: an empty one gives no parameters to another.
  expectStop([&] { (void)NewDecryptor(enc, kc.sk); }, encText);

  // The key generator is passed where an Encryptor is taken. Even the inherited operations stop
  // with the key generator's own text.
  std::vector<WorkerCase> kgenCases = encryptorCases(kgen);
  const std::vector<WorkerCase> own = {
      {"GenSecretKeyNew", [&] { (void)kgen.GenSecretKeyNew(); }},
      {"GenSecretKey", [&] { kgen.GenSecretKey(sk); }},
      {"GenPublicKeyNew", [&] { (void)kgen.GenPublicKeyNew(*kc.sk); }},
      {"GenPublicKey", [&] { kgen.GenPublicKey(*kc.sk, pk); }},
      {"GenEvaluationKeyNew", [&] { (void)kgen.GenEvaluationKeyNew(*kc.sk, *kc.sk); }},
      {"GenEvaluationKey", [&] { kgen.GenEvaluationKey(*kc.sk, *kc.sk, evkOut); }},
      {"GenRelinearizationKeyNew", [&] { (void)kgen.GenRelinearizationKeyNew(*kc.sk); }},
      {"GenRelinearizationKey", [&] { kgen.GenRelinearizationKey(*kc.sk, rlk); }},
      {"GenGaloisKeysNew", [&] { (void)kgen.GenGaloisKeysNew(std::vector<uint64_t>{galEl}, *kc.sk); }},
      {"GenGaloisKey", [&] { kgen.GenGaloisKey(galEl, *kc.sk, gkOut); }},
  };
  kgenCases.insert(kgenCases.end(), own.begin(), own.end());
  expectEachStops(kgenCases, "cannot generate keys: the rlwe.KeyGenerator is empty (moved from): it has no parameters");

  // The decryptor's text also names the missing secret key.
  expectEachStops({{"GetRLWEParameters", [&] { (void)dec.GetRLWEParameters(); }},
                   {"Decrypt", [&] { dec.Decrypt(ct, pt); }}},
                  "cannot decrypt: the rlwe.Decryptor is empty (moved from): it has no parameters and no secret key");

  // Operations that only return a component, such as Pool or Decomposer, must stop as well.
  const auto evaluatorCases = [&](const Evaluator& e) {
    return std::vector<WorkerCase>{
        {"GetRLWEParameters", [&] { (void)e.GetRLWEParameters(); }},
        {"GetGaloisKey", [&] { (void)e.GetGaloisKey(galEl); }},
        {"GetGaloisKeysList", [&] { (void)e.GetGaloisKeysList(); }},
        {"GetRelinearizationKey", [&] { (void)e.GetRelinearizationKey(); }},
        {"EvaluationKeys", [&] { (void)e.EvaluationKeys(); }},
        {"WithKey", [&] { (void)e.WithKey(keys); }},
        {"CheckAndGetGaloisKey", [&] { (void)e.CheckAndGetGaloisKey(galEl); }},
        {"CheckAndGetRelinearizationKey", [&] { (void)e.CheckAndGetRelinearizationKey(); }},
        {"AutomorphismIndex", [&] { (void)e.AutomorphismIndex(galEl); }},
        {"InitOutputBinaryOp", [&] { (void)e.InitOutputBinaryOp(&ct, &ct, 2, &out); }},
        {"InitOutputUnaryOp", [&] { (void)e.InitOutputUnaryOp(&ct, &out); }},
        {"ModDownQPtoQNTT", [&] { e.ModDownQPtoQNTT(1, 0, ct.Value[0], rowP, rowQ); }},
        {"DecomposeSingleNTT", [&] { e.DecomposeSingleNTT(1, 0, 1, 0, ct.Value[1], rowQ2, rowQ, rowP); }},
        {"GadgetProduct", [&] { e.GadgetProduct(1, ct.Value[1], gk, out); }},
        {"GadgetProductLazy", [&] { (void)e.GadgetProductLazy(1, ct.Value[1], gk, ctQP); }},
        {"ModDown", [&] { e.ModDown(1, 0, ctQP, out); }},
        {"DecomposeNTT", [&] { e.DecomposeNTT(1, 0, 1, ct.Value[1], true, decomp); }},
        {"GadgetProductHoisted", [&] { e.GadgetProductHoisted(1, decomp, gk, out); }},
        {"GadgetProductHoistedLazy", [&] { (void)e.GadgetProductHoistedLazy(1, decomp, gk, ctQP); }},
        {"Automorphism", [&] { (void)e.Automorphism(ct, galEl, out); }},
        {"Automorphism by a prepared key", [&] { (void)e.Automorphism(ct, prepared, out); }},
        {"AutomorphismHoisted", [&] { (void)e.AutomorphismHoisted(1, ct, decomp, galEl, out); }},
        {"AutomorphismHoistedLazy", [&] { (void)e.AutomorphismHoistedLazy(1, ct, decomp, galEl, ctQP); }},
        {"ApplyEvaluationKey", [&] { (void)e.ApplyEvaluationKey(ct, evk, out); }},
        {"Relinearize", [&] { (void)e.Relinearize(ct2, out); }},
        {"Trace", [&] { (void)e.Trace(ct, 1, out); }},
        {"PartialTracesSum", [&] { (void)e.PartialTracesSum(ct, 1, 2, out); }},
        {"Replicate", [&] { (void)e.Replicate(ct, 1, 2, out); }},
        {"InnerFunction",
         [&] {
           (void)e.InnerFunction(ct, 1, 2, [](const auto&, const auto&, auto&) { return Error(); }, out);
         }},
        {"BasisExtender", [&] { (void)e.BasisExtender(); }},
        {"Decomposer", [&] { (void)e.Decomposer(); }},
        {"Pool", [&] { (void)e.Pool(); }},
        {"UintPool", [&] { (void)e.UintPool(); }},
    };
  };
  const std::string evalText = "cannot evaluate: the rlwe.Evaluator is empty (moved from): it has no parameters";
  expectEachStops(evaluatorCases(eval), evalText);
  expectEachStops(evaluatorCases(evalCopy), evalText);

  // The workers moved to: a key, an encryption and its decryption, an automorphism.
  KeyGenerator kgenSource = NewKeyGenerator(p);
  // The moved-to key generator, encryptor and decryptor must each still work.
  const KeyGenerator kgenTo(std::move(kgenSource));
  auto sk2 = kgenTo.GenSecretKeyNew();
  Encryptor encSource = NewEncryptor(p, sk2);
  const Encryptor encTo(std::move(encSource));
  Decryptor decSource = NewDecryptor(p, sk2);
  const Decryptor decTo(std::move(decSource));
  Plaintext m = NewPlaintext(p, 1);
  m.Value().Copy(msg);
  // The message is marked as coefficient form before encryption.
  m.MetaData->IsNTT = false;
  Ciphertext fresh = NewCiphertext(p, 1, 1);
  ASSERT_FALSE(encTo.Encrypt(m, fresh));
  Plaintext back = NewPlaintext(p, 1);
  decTo.Decrypt(fresh, back);
  const ring::Ring rQ = p.RingQ().AtLevel(1);
  // After subtracting msg, only the decryption error remains in back.
  rQ.Sub(back.Value(), msg, back.Value());
  // The centred infinity norm is allowed at most 19.
  EXPECT_LE(testing::centredInfNorm(rQ, back.Value()), 19);

  // evalTo holds the evaluator state moved from eval, and its automorphism must succeed on a
  // ciphertext under kc's keys.
  ASSERT_FALSE(evalTo.Automorphism(ct, galEl, out));
  ring::Poly want = rQ.NewPoly();
  rQ.Automorphism(msg, galEl, want);
  // The bound is the gadget-product noise plus the same 19 as the decryption check above.
  EXPECT_LE(kc.noise(out, want), testing::gadgetNoiseBound(p, 1, 0, 0) + 19);
}

}  // namespace
}  // namespace lattice::rlwe
