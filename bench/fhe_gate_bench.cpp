// Gates with PN10QP27 on one core: the blind rotation alone (the bootstrap of one gate,
// for comparison), the gates AND and XOR (one rotation each), MUX (three) and MAJORITY
// (one, over three inputs), making a gate evaluator, bit encryption and decryption, and
// the whole key generation (secret, public and bootstrap key). Run with --benchmark_repetitions and
// --benchmark_enable_random_interleaving so that rotation and gates share the machine's
// state; compare medians.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fhe/fhe.h"
#include "lattice/core/rgsw/blindrot/evaluator.h"
#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/ring/rings.h"

namespace {

struct Fixture {
  fhe::Parameters params;
  fhe::SecretKey sk;
  std::shared_ptr<fhe::BootstrapKey> bsk;
  fhe::Ciphertext t, f;
  // t + f: the sum the AND gate of t and f rotates.
  lattice::rlwe::Ciphertext sumTF;

  Fixture() {
    lattice::Result<fhe::Parameters> p = fhe::NewParametersFromLiteral(fhe::PN10QP27);
    if (!p) throw std::runtime_error(p.error().Message());
    params = *p;
    const fhe::KeyGenerator kgen = fhe::NewKeyGenerator(params);
    sk = kgen.GenSecretKey();
    bsk = kgen.GenBootstrapKey(sk);
    const fhe::Encryptor enc = fhe::NewEncryptor(params, sk);
    t = enc.Encrypt(true);
    f = enc.Encrypt(false);
    const lattice::ring::Ring& r = params.ParamsLWE().RingQ();
    sumTF = t.CopyNew();
    r.Add(t.Value[0], f.Value[0], sumTF.Value[0]);
    r.Add(t.Value[1], f.Value[1], sumTF.Value[1]);
  }
};

const Fixture& fixture() {
  static const Fixture fx;
  return fx;
}

// What a gate's bootstrap costs by itself: the rotation of the AND polynomial by the
// phase of t + f, the very rotation of BM_AND (its cost depends on the mask rotated).
void BM_BlindRotation(benchmark::State& state) {
  const Fixture& fx = fixture();
  lattice::blindrot::Evaluator eval = lattice::blindrot::NewEvaluator(fx.params.ParamsBR(), fx.params.ParamsLWE());
  const std::map<int, const lattice::ring::Poly*> tp = {{0, &fx.bsk->TestPolyAND}};
  for (auto _ : state) {
    auto res = eval.Evaluate(fx.sumTF, tp, *fx.bsk->BRK);
    if (!res) state.SkipWithError(res.error().Message().c_str());
    benchmark::DoNotOptimize(res->begin()->second.Value[0].Coeffs[0].data());
  }
}
BENCHMARK(BM_BlindRotation)->Unit(benchmark::kMillisecond);

template <auto Gate>
void BM_Gate2(benchmark::State& state) {
  const Fixture& fx = fixture();
  fhe::Evaluator eval = fhe::NewEvaluator(fx.params, fx.bsk);
  for (auto _ : state) {
    lattice::Result<fhe::Ciphertext> out = (eval.*Gate)(fx.t, fx.f);
    if (!out) state.SkipWithError(out.error().Message().c_str());
    benchmark::DoNotOptimize(out->Value[0].Coeffs[0].data());
  }
}
BENCHMARK(BM_Gate2<&fhe::Evaluator::AND>)->Name("BM_AND")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gate2<&fhe::Evaluator::XOR>)->Name("BM_XOR")->Unit(benchmark::kMillisecond);

template <auto Gate>
void BM_Gate3(benchmark::State& state) {
  const Fixture& fx = fixture();
  fhe::Evaluator eval = fhe::NewEvaluator(fx.params, fx.bsk);
  for (auto _ : state) {
    lattice::Result<fhe::Ciphertext> out = (eval.*Gate)(fx.t, fx.f, fx.t);
    if (!out) state.SkipWithError(out.error().Message().c_str());
    benchmark::DoNotOptimize(out->Value[0].Coeffs[0].data());
  }
}
BENCHMARK(BM_Gate3<&fhe::Evaluator::MUX>)->Name("BM_MUX")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gate3<&fhe::Evaluator::MAJORITY>)->Name("BM_MAJORITY")->Unit(benchmark::kMillisecond);

// Making a gate evaluator: the check of the key against the parameters (one pass over
// the words of every key) with the generated key; with the key read back from its
// bytes, also the four test polynomials the bytes leave out.
void BM_NewEvaluator(benchmark::State& state) {
  const Fixture& fx = fixture();
  std::shared_ptr<const fhe::BootstrapKey> bsk = fx.bsk;
  if (state.range(0) == 1) {
    auto back = std::make_shared<fhe::BootstrapKey>();
    lattice::Result<std::vector<uint8_t>> bytes = fx.bsk->MarshalBinary();
    if (!bytes || back->UnmarshalBinary(*bytes)) state.SkipWithError("the key does not read back");
    bsk = std::move(back);
  }
  for (auto _ : state) {
    lattice::Error err;
    fhe::Evaluator eval = fhe::NewEvaluator(fx.params, bsk, &err);
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(&eval);
  }
}
BENCHMARK(BM_NewEvaluator)->ArgName("readBack")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EncryptBit(benchmark::State& state) {
  const Fixture& fx = fixture();
  const fhe::Encryptor enc = fhe::NewEncryptor(fx.params, fx.sk);
  bool b = false;
  for (auto _ : state) {
    fhe::Ciphertext ct = enc.Encrypt(b);
    b = !b;
    benchmark::DoNotOptimize(ct.Value[0].Coeffs[0].data());
  }
}
BENCHMARK(BM_EncryptBit)->Unit(benchmark::kMicrosecond);

void BM_DecryptBit(benchmark::State& state) {
  const Fixture& fx = fixture();
  const fhe::Decryptor dec = fhe::NewDecryptor(fx.params, fx.sk);
  for (auto _ : state) {
    bool b = dec.Decrypt(fx.t);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_DecryptBit)->Unit(benchmark::kMicrosecond);

// Everything a program makes at start-up: secret, public and bootstrap key.
void BM_KeyGeneration(benchmark::State& state) {
  const Fixture& fx = fixture();
  const fhe::KeyGenerator kgen = fhe::NewKeyGenerator(fx.params);
  for (auto _ : state) {
    auto [sk, pk] = kgen.GenKeyPair();
    std::shared_ptr<fhe::BootstrapKey> bsk = kgen.GenBootstrapKey(sk);
    benchmark::DoNotOptimize(bsk.get());
    benchmark::DoNotOptimize(pk.PKLWE.get());
  }
}
BENCHMARK(BM_KeyGeneration)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same as a program meets it once at start-up: the memory the previous keys held is
// handed back to the system before each round, so that every key row and packed block is
// new to the process (first-touch page faults included), as in a fresh process.
void BM_KeyGenerationCold(benchmark::State& state) {
  const Fixture& fx = fixture();
  const fhe::KeyGenerator kgen = fhe::NewKeyGenerator(fx.params);
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
    auto [sk, pk] = kgen.GenKeyPair();
    std::shared_ptr<fhe::BootstrapKey> bsk = kgen.GenBootstrapKey(sk);
    benchmark::DoNotOptimize(bsk.get());
    benchmark::DoNotOptimize(pk.PKLWE.get());
  }
}
BENCHMARK(BM_KeyGenerationCold)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
