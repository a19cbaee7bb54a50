// RLWE evaluator hot paths: the gadget product and the automorphism of blind rotation (N =
// 1024, Q = [134215681], no P, base-2 digits of 7 bits), and the gadget product with RNS
// digits at N = 2^14 over three Q moduli and one P modulus, and the sweep of the gate
// shape's plain-sum kernel. Keys, ciphertexts and inputs are made outside the timed loops;
// the loops only borrow scratch from the pool.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/core/rlwe/encryptor.h"
#include "lattice/core/rlwe/evaluator.h"
#include "lattice/ring/digit_kernels.h"
#include "lattice/core/rlwe/key_generator.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/plaintext.h"

namespace {

using namespace lattice;
using namespace lattice::rlwe;

// Turns a parameter error into an exception, which lets the static initialisers below stay
// expressions.
Parameters mustParams(const ParametersLiteral& lit) {
  auto [p, err] = NewParametersFromLiteral(lit);
  if (err) throw std::runtime_error(err.Message());
  return p;
}

// Every row gets uniform residues below its own modulus from a fixed seed. Uniform values serve as
// operands in either domain, so they can stand in for an NTT-form input.
ring::Poly uniformNTT(const ring::Ring& r, uint64_t seed) {
  std::mt19937_64 rng(seed);
  ring::Poly p = r.NewPoly();
  for (int i = 0; i <= r.Level(); ++i) {
    const uint64_t q = r.SubRings()[static_cast<size_t>(i)]->Modulus;
    for (uint64_t& c : p.Coeffs[static_cast<size_t>(i)]) c = rng() % q;
  }
  return p;
}

struct Setup {
  Parameters params;
  std::shared_ptr<SecretKey> sk;
  std::shared_ptr<EvaluationKey> evk;
  std::shared_ptr<MemEvaluationKeySet> galoisKeys;
  uint64_t galEl = 0;

  // w becomes the base-two decomposition width of every key: 7 for the gate and 0 for the large
  // set.
  Setup(const ParametersLiteral& lit, int w) : params(mustParams(lit)) {
    KeyGenerator kgen = NewKeyGenerator(params);
    sk = kgen.GenSecretKeyNew();
    EvaluationKeyParameters ep;
    ep.BaseTwoDecomposition = w;
    const std::vector<EvaluationKeyParameters> eps{ep};
    // The switching key maps from a second, freshly made secret key to sk. That source key is not
    // kept once the evaluation key exists.
    evk = kgen.GenEvaluationKeyNew(*kgen.GenSecretKeyNew(), *sk, eps);
    galEl = params.GaloisElement(1);
    const std::vector<uint64_t> els{galEl};
    // The key set holds no relinearisation key, only the Galois key for galEl, the single element
    // used by the automorphism benchmark.
    galoisKeys = std::make_shared<MemEvaluationKeySet>(NewMemEvaluationKeySet(nullptr, kgen.GenGaloisKeysNew(els, *sk, eps)));
  }
};

// Built once, on first use: N = 1024, one modulus, NTT form, 7-bit digits.
const Setup& gate() {
  static const Setup s = [] {
    ParametersLiteral lit;
    lit.LogN = 10;
    lit.Q = std::vector<uint64_t>{134215681};
    lit.NTTFlag = true;
    return Setup(lit, 7);
  }();
  return s;
}

// Three Q moduli of 55, 45 and 45 bits and one 61-bit P modulus are requested by size, and the
// parameters pick the primes.
const Setup& large() {
  static const Setup s = [] {
    ParametersLiteral lit;
    lit.LogN = 14;
    lit.LogQ = std::vector<int>{55, 45, 45};
    lit.LogP = std::vector<int>{61};
    lit.NTTFlag = true;
    return Setup(lit, 0);
  }();
  return s;
}

// The evaluator, random input and output are built before timing, and the product runs at the top
// Q level, so it covers every Q row.
void gadgetProduct(benchmark::State& state, const Setup& s) {
  const Evaluator eval = NewEvaluator(s.params);
  const int level = s.params.MaxLevelQ();
  const ring::Poly cx = uniformNTT(s.params.RingQ(), 1);
  Ciphertext ct = NewCiphertext(s.params, 1, level);
  // The output is marked NTT-form to match the NTT-domain input row.
  ct.MetaData->IsNTT = true;
  for (auto _ : state) {
    eval.GadgetProduct(level, cx, *s.evk, ct);
    benchmark::DoNotOptimize(ct.Value[0].Coeffs[0].data());
  }
}

void BM_GadgetProduct_N1024_Base2w7(benchmark::State& state) { gadgetProduct(state, gate()); }
BENCHMARK(BM_GadgetProduct_N1024_Base2w7);

void BM_GadgetProduct_N16384_3Q1P(benchmark::State& state) { gadgetProduct(state, large()); }
BENCHMARK(BM_GadgetProduct_N16384_3Q1P)->Unit(benchmark::kMicrosecond);

void BM_Automorphism_N1024_Base2w7(benchmark::State& state) {
  const Setup& s = gate();
  const Evaluator eval = NewEvaluator(s.params, s.galoisKeys);
  Encryptor enc = NewEncryptor(s.params, s.sk);
  Ciphertext ct = NewCiphertext(s.params, 1);
  ct.MetaData->IsNTT = true;
  // An encryption failure throws before timing, unlike the per-iteration errors below, which only
  // skip the run.
  if (Error e = enc.EncryptZero(ct)) throw std::runtime_error(e.Message());
  Ciphertext out = NewCiphertext(s.params, 1);
  for (auto _ : state) {
    // galEl is the only element in the evaluator's key set.
    if (Error e = eval.Automorphism(ct, s.galEl, out)) state.SkipWithError(e.Message().c_str());
    benchmark::DoNotOptimize(out.Value[0].Coeffs[0].data());
  }
}
BENCHMARK(BM_Automorphism_N1024_Base2w7);

// The plain-sum kernel's sweep at the gate shape: four transformed digits times both key
// rows, summed and reduced by IMForm.
void BM_MulSumPair32_N1024_4Terms(benchmark::State& state) {
  constexpr size_t N = 1024, terms = 4;
  constexpr uint64_t q = 134215681;
  uint64_t mred = q;
  // For odd q, q*q is 1 modulo 8, so the start value has 3 correct low bits. Each Newton step
  // doubles that count (6, 12, 24, 48, 96), so six steps give the inverse of q modulo 2^64.
  for (int i = 0; i < 6; ++i) mred *= 2 - q * mred;
  std::mt19937_64 rng(2);
  // The twelve rows are laid out as four digit rows, then four rows for the first key column, then
  // four for the second.
  std::vector<std::vector<uint64_t>> rows(3 * terms, std::vector<uint64_t>(N));
  for (auto& r : rows)
    for (uint64_t& x : r) x = rng() % q;
  std::vector<std::span<const uint64_t>> d, k0, k1;
  // The spans borrow from `rows`, which outlives them and is never resized.
  for (size_t t = 0; t < terms; ++t) {
    d.emplace_back(rows[t]);
    k0.emplace_back(rows[terms + t]);
    k1.emplace_back(rows[2 * terms + t]);
  }
  std::vector<uint64_t> a0(N), a1(N);
  for (auto _ : state) {
    // The same two accumulators are overwritten on every iteration.
    lattice::ring::mulSumPair32(d, k0, k1, {}, {}, a0, a1, true, q, mred);
    benchmark::DoNotOptimize(a0.data());
    benchmark::DoNotOptimize(a1.data());
  }
}
BENCHMARK(BM_MulSumPair32_N1024_4Terms);

}  // namespace

BENCHMARK_MAIN();
