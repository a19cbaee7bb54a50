// Operands from outside: a ciphertext or plaintext of another ring degree stops every
// public operation at its entry, and ValidateElement refuses what the readers cannot
// check (words at or above their modulus, another ring degree, level or degree).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "lattice/core/rlwe/evaluator_test.h"
#include "lattice/core/rlwe/rlwe.h"

namespace lattice::rlwe {
namespace {

using testing::KeyContext;

Parameters paramsOfDegree(int logN) {
  ParametersLiteral lit;
  lit.LogN = logN;
  lit.Q = std::vector<uint64_t>{134215681};
  lit.NTTFlag = true;
  auto [p, err] = NewParametersFromLiteral(lit);
  if (err) throw std::runtime_error(err.Message());
  return p;
}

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
  const Parameters large = paramsOfDegree(5);
  const Parameters& p = small.params;
  const uint64_t galEl = p.GaloisElement(1);
  EvaluationKeyParameters ep;
  ep.BaseTwoDecomposition = 7;
  auto gks = small.kgen->GenGaloisKeysNew(std::vector<uint64_t>{galEl}, *small.sk, std::vector<EvaluationKeyParameters>{ep});
  const Evaluator eval = NewEvaluator(p, std::make_shared<MemEvaluationKeySet>(NewMemEvaluationKeySet(nullptr, gks)));
  const PreparedGaloisKey prepared = PreparedGaloisKey::From(*gks[0]);

  Ciphertext ct32 = NewCiphertext(large, 1, 0);
  ct32.MetaData->IsNTT = true;
  Plaintext pt32 = NewPlaintext(large, 0);
  pt32.MetaData->IsNTT = true;
  Ciphertext ct16 = NewCiphertext(p, 1, 0);
  ct16.MetaData->IsNTT = true;
  Plaintext pt16 = NewPlaintext(p, 0);
  const std::string degree = "operand of ring degree 32, the parameters' is 16";

  expectStop([&] { small.dec->Decrypt(ct32, pt16); }, "cannot Decrypt: " + degree);
  expectStop([&] { (void)small.enc->Encrypt(pt32, ct16); }, "cannot Encrypt: " + degree);
  expectStop([&] { (void)small.enc->EncryptZero(ct32); }, "cannot EncryptZero: " + degree);
  expectStop([&] { (void)eval.Automorphism(ct32, galEl, ct16); }, "cannot apply Automorphism: " + degree);
  expectStop([&] { (void)eval.Automorphism(ct16, galEl, ct32); }, "cannot apply Automorphism: " + degree);
  expectStop([&] { (void)eval.Automorphism(ct32, prepared, ct16); }, "cannot apply Automorphism: " + degree);
  expectStop([&] { eval.GadgetProduct(0, ct32.Value[1], *gks[0], ct16); }, "cannot GadgetProduct: " + degree);
  expectStop([&] { (void)eval.InitOutputUnaryOp(&ct32, &ct16); }, "cannot InitOutputUnaryOp: " + degree);
  // The operands of the parameters' degree still run.
  EXPECT_FALSE(eval.Automorphism(ct16, galEl, ct16));
}

TEST(OperandChecks, ValidateElement) {
  KeyContext kc(paramsOfDegree(4));
  const Parameters& p = kc.params;
  ring::Poly msg;
  const Ciphertext good = kc.encryptUniform(0, true, 3, msg);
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
  for (const Case& c : cases) {
    Ciphertext bad = good.CopyNew();
    c.change(bad);
    EXPECT_EQ(ValidateElement(p, bad, c.degree).Message(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace lattice::rlwe
