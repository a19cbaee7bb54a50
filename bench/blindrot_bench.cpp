// Blind rotation at the gate shape: both rings of degree 1024 over the one 27-bit modulus
// 134215681, no P, keys of base-two width 7, one secret for the LWE and the
// blind-rotation ring. A full rotation (Evaluate with one slot, the bootstrap of one
// gate), its two inner operations (the external product by one key, the automorphism by
// one Galois key), and the generation of the whole key set.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "lattice/core/rgsw/blindrot/blindrot.h"
#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/core/rlwe/encryptor.h"
#include "lattice/core/rlwe/key_generator.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/plaintext.h"

namespace {

using namespace lattice;

constexpr uint64_t kQ = 134215681;

rlwe::EvaluationKeyParameters evkParams() {
  rlwe::EvaluationKeyParameters evk;
  evk.BaseTwoDecomposition = 7;
  return evk;
}

struct Fixture {
  rlwe::Parameters params;
  std::shared_ptr<rlwe::SecretKey> sk;
  blindrot::MemBlindRotationEvaluationKeySet brk;
  ring::Poly testPoly;
  rlwe::Ciphertext ct;

  Fixture() {
    rlwe::ParametersLiteral lit;
    lit.LogN = 10;
    lit.Q = std::vector<uint64_t>{kQ};
    lit.NTTFlag = true;
    auto [p, err] = rlwe::NewParametersFromLiteral(lit);
    if (err) throw std::runtime_error(err.Message());
    params = p;
    sk = rlwe::NewKeyGenerator(params).GenSecretKeyNew();
    const rlwe::EvaluationKeyParameters evk = evkParams();
    brk = blindrot::GenEvaluationKeyNew(params, *sk, params, *sk, std::span<const rlwe::EvaluationKeyParameters>(&evk, 1));
    testPoly = blindrot::InitTestPolynomial([](double x) { return x >= 0 ? 1.0 : -1.0; },
                                            rlwe::NewScale(static_cast<double>(kQ) * 0.125), params.RingQ(), -1, 1);
    // A fresh encryption of Q/8 (a true bit): a uniform mask, as in use.
    rlwe::Plaintext pt = rlwe::NewPlaintext(params);
    pt.MetaData->IsNTT = false;
    pt.Value().Coeffs[0][0] = kQ / 8;
    params.RingQ().NTT(pt.Value(), pt.Value());
    pt.MetaData->IsNTT = true;
    ct = rlwe::NewCiphertext(params, 1);
    if (Error e = rlwe::NewEncryptor(params, sk).Encrypt(pt, ct)) throw std::runtime_error(e.Message());
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_BlindRotate(benchmark::State& state) {
  const Fixture& f = fixture();
  blindrot::Evaluator eval = blindrot::NewEvaluator(f.params, f.params);
  const std::map<int, const ring::Poly*> tps = {{0, &f.testPoly}};
  for (auto _ : state) {
    Result<std::map<int, rlwe::Ciphertext>> res = eval.Evaluate(f.ct, tps, f.brk);
    if (!res) state.SkipWithError(res.error().Message().c_str());
    benchmark::DoNotOptimize(res->begin()->second.Value[0].Coeffs[0].data());
  }
}
BENCHMARK(BM_BlindRotate)->Unit(benchmark::kMillisecond);

// acc ⊡ RGSW(X^s_0) in place, as the rotation does it 1024 times, by the key's prepared
// form.
void BM_ExternalProduct(benchmark::State& state) {
  const Fixture& f = fixture();
  const rgsw::Evaluator eval = rgsw::NewEvaluator(f.params);
  rlwe::Ciphertext acc = f.ct.CopyNew();
  const rgsw::PreparedCiphertext& key = *f.brk.PreparedBlindRotationKeys[0];
  for (auto _ : state) {
    eval.ExternalProduct(acc, key, acc);
    benchmark::DoNotOptimize(acc.Value[0].Coeffs[0].data());
  }
}
BENCHMARK(BM_ExternalProduct)->Unit(benchmark::kMicrosecond);

// The same, walking through all 1024 keys in turn as a rotation does: each key (the 64
// KiB packed block of its prepared form) comes from memory rather than from the cache.
void BM_ExternalProductAllKeys(benchmark::State& state) {
  const Fixture& f = fixture();
  const rgsw::Evaluator eval = rgsw::NewEvaluator(f.params);
  rlwe::Ciphertext acc = f.ct.CopyNew();
  size_t i = 0;
  for (auto _ : state) {
    eval.ExternalProduct(acc, *f.brk.PreparedBlindRotationKeys[i], acc);
    i = (i + 1) % f.brk.BlindRotationKeys.size();
    benchmark::DoNotOptimize(acc.Value[0].Coeffs[0].data());
  }
}
BENCHMARK(BM_ExternalProductAllKeys)->Unit(benchmark::kMicrosecond);

// acc -> acc(X^5) with its key switch, in place, as the rotation's windows do it, by the
// prepared Galois key (prepared:1, its packed block) or by the key set's key (prepared:0).
void BM_Automorphism(benchmark::State& state) {
  const Fixture& f = fixture();
  Result<std::shared_ptr<const rlwe::EvaluationKeySet>> evk = f.brk.GetEvaluationKeySet();
  const rlwe::Evaluator eval = rlwe::NewEvaluator(f.params, *evk);
  rlwe::Ciphertext acc = f.ct.CopyNew();
  const uint64_t galEl = f.params.GaloisElement(1);
  const std::shared_ptr<const rlwe::PreparedGaloisKey> prepared = f.brk.GetPreparedAutomorphismKey(galEl);
  const bool usePrepared = state.range(0) != 0;
  for (auto _ : state) {
    Error e = usePrepared ? eval.Automorphism(acc, *prepared, acc) : eval.Automorphism(acc, galEl, acc);
    if (e) state.SkipWithError(e.Message().c_str());
    benchmark::DoNotOptimize(acc.Value[0].Coeffs[0].data());
  }
}
BENCHMARK(BM_Automorphism)->ArgNames({"prepared"})->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The same, walking through the key set's eleven Galois keys in turn (as the rotation's
// windows use several of them): prepared:1 by their prepared forms (352 KiB of packed
// blocks in all), prepared:0 by the keys themselves (704 KiB of 64-bit rows), the same
// keys on the same ciphertext. Eleven keys of either form fit a 1 MiB L2; with cold:1 a
// 4 MiB buffer is read between calls, off the clock, so that each key comes from farther
// out, as it does in a rotation, whose external products stream 64 MiB of keys between
// two automorphisms.
void BM_AutomorphismAllKeys(benchmark::State& state) {
  const Fixture& f = fixture();
  Result<std::shared_ptr<const rlwe::EvaluationKeySet>> evk = f.brk.GetEvaluationKeySet();
  const rlwe::Evaluator eval = rlwe::NewEvaluator(f.params, *evk);
  rlwe::Ciphertext acc = f.ct.CopyNew();
  const size_t keys = f.brk.AutomorphismKeys.size();
  const bool usePrepared = state.range(0) != 0;
  const bool cold = state.range(1) != 0;
  std::vector<uint64_t> evict(cold ? (4u << 20) / sizeof(uint64_t) : 0, 1);
  uint64_t sink = 0;
  size_t i = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      for (uint64_t w : evict) sink += w;
      benchmark::DoNotOptimize(sink);
      state.ResumeTiming();
    }
    Error e = usePrepared ? eval.Automorphism(acc, *f.brk.PreparedAutomorphismKeys[i], acc)
                          : eval.Automorphism(acc, f.brk.AutomorphismKeys[i]->GaloisElement, acc);
    if (e) state.SkipWithError(e.Message().c_str());
    i = (i + 1) % keys;
    benchmark::DoNotOptimize(acc.Value[0].Coeffs[0].data());
  }
}
BENCHMARK(BM_AutomorphismAllKeys)
    ->ArgNames({"prepared", "cold"})
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The whole key set: 1024 RGSW encryptions and 11 Galois keys.
void BM_GenEvaluationKey(benchmark::State& state) {
  const Fixture& f = fixture();
  const rlwe::EvaluationKeyParameters evk = evkParams();
  for (auto _ : state) {
    blindrot::MemBlindRotationEvaluationKeySet brk =
        blindrot::GenEvaluationKeyNew(f.params, *f.sk, f.params, *f.sk, std::span<const rlwe::EvaluationKeyParameters>(&evk, 1));
    benchmark::DoNotOptimize(brk.BlindRotationKeys.data());
  }
}
BENCHMARK(BM_GenEvaluationKey)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
