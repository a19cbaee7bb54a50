// Key switching, relinearization and the trace: one ApplyEvaluationKey and one Relinearize
// at N = 2^14 over three Q moduli and one P modulus (RNS digits), and one full Trace
// (logN = 0, ten automorphisms) at N = 2^10 with the same moduli sizes. Keys and
// ciphertexts are made outside the timed loops.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/core/rlwe/encryptor.h"
#include "lattice/core/rlwe/evaluator.h"
#include "lattice/core/rlwe/key_generator.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/plaintext.h"

namespace {

using namespace lattice;
using namespace lattice::rlwe;

Parameters chain(int logN) {
  ParametersLiteral lit;
  lit.LogN = logN;
  lit.LogQ = std::vector<int>{55, 45, 45};
  lit.LogP = std::vector<int>{61};
  lit.NTTFlag = true;
  auto [p, err] = NewParametersFromLiteral(lit);
  if (err) throw std::runtime_error(err.Message());
  return p;
}

Ciphertext encryptZero(const Parameters& params, const std::shared_ptr<SecretKey>& sk, int degree) {
  Encryptor enc = NewEncryptor(params, sk);
  Ciphertext ct = NewCiphertext(params, 1);
  if (Error err = enc.EncryptZero(ct)) throw std::runtime_error(err.Message());
  Ciphertext out = NewCiphertext(params, degree);
  for (int k = 0; k <= degree; ++k) out.Value[static_cast<size_t>(k)].Copy(ct.Value[static_cast<size_t>(k % 2)]);
  return out;
}

void BM_ApplyEvaluationKey(benchmark::State& state) {
  const Parameters params = chain(14);
  KeyGenerator kgen = NewKeyGenerator(params);
  const auto sk = kgen.GenSecretKeyNew();
  const auto evk = kgen.GenEvaluationKeyNew(*sk, *kgen.GenSecretKeyNew());
  const Evaluator eval = NewEvaluator(params);
  const Ciphertext ct = encryptZero(params, sk, 1);
  Ciphertext out = NewCiphertext(params, 1);
  for (auto _ : state) {
    if (Error err = eval.ApplyEvaluationKey(ct, *evk, out)) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(out.Value[0].Coeffs[0].data());
  }
}
BENCHMARK(BM_ApplyEvaluationKey)->Unit(benchmark::kMicrosecond);

void BM_Relinearize(benchmark::State& state) {
  const Parameters params = chain(14);
  KeyGenerator kgen = NewKeyGenerator(params);
  const auto sk = kgen.GenSecretKeyNew();
  auto keys = std::make_shared<MemEvaluationKeySet>(NewMemEvaluationKeySet(kgen.GenRelinearizationKeyNew(*sk), {}));
  const Evaluator eval = NewEvaluator(params, keys);
  const Ciphertext ct = encryptZero(params, sk, 2);
  Ciphertext out = NewCiphertext(params, 1);
  for (auto _ : state) {
    if (Error err = eval.Relinearize(ct, out)) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(out.Value[0].Coeffs[0].data());
  }
}
BENCHMARK(BM_Relinearize)->Unit(benchmark::kMicrosecond);

void BM_Trace(benchmark::State& state) {
  const Parameters params = chain(10);
  KeyGenerator kgen = NewKeyGenerator(params);
  const auto sk = kgen.GenSecretKeyNew();
  std::vector<uint64_t> els;
  for (int i = 0; i <= params.LogN() - 2; ++i) els.push_back(params.GaloisElement(int64_t{1} << i));
  els.push_back(params.GaloisElementOrderTwoOrthogonalSubgroup());
  auto keys = std::make_shared<MemEvaluationKeySet>(NewMemEvaluationKeySet(nullptr, kgen.GenGaloisKeysNew(els, *sk)));
  const Evaluator eval = NewEvaluator(params, keys);
  const Ciphertext ct = encryptZero(params, sk, 1);
  Ciphertext out = NewCiphertext(params, 1);
  for (auto _ : state) {
    if (Error err = eval.Trace(ct, 0, out)) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(out.Value[0].Coeffs[0].data());
  }
}
BENCHMARK(BM_Trace)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
