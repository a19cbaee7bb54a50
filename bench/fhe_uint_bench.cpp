// Encrypted integers and the byte forms with PN10QP27 on one core: 8-bit Add and Lt and
// 32-bit Add (37, 37 and 157 bootstraps), and writing and reading one bit ciphertext, a
// 32-bit BitCiphertext, the public key and the bootstrap key. Each byte form reports its
// size in the counter "bytes".
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "fhe/fhe.h"

namespace {

// Built once: the keys, one encrypted bit and two operand pairs, all under the public key; 200 and
// 77 fit 8 bits, and 3000000000 and 123456789 fit 32 bits, as does their sum 3123456789.
struct Fixture {
  fhe::Parameters params;
  fhe::PublicKey pk;
  std::shared_ptr<fhe::BootstrapKey> bsk;
  fhe::Ciphertext bit;
  fhe::BitCiphertext a8, b8, a32, b32;

  Fixture() {
    lattice::Result<fhe::Parameters> p = fhe::NewParametersFromLiteral(fhe::PN10QP27);
    if (!p) throw std::runtime_error(p.error().Message());
    params = *p;
    const fhe::KeyGenerator kgen = fhe::NewKeyGenerator(params);
    // The secret key stays local; only the public and bootstrap keys are kept, since nothing here
    // decrypts.
    auto [sk, key] = kgen.GenKeyPair();
    pk = key;
    bsk = kgen.GenBootstrapKey(sk);
    const fhe::BitwisePublicEncryptor enc = fhe::NewBitwisePublicEncryptor(params, pk);
    bit = enc.Encrypt(true).value();
    a8 = enc.EncryptUint64(200, fhe::FheUint8).value();
    b8 = enc.EncryptUint64(77, fhe::FheUint8).value();
    a32 = enc.EncryptUint64(3000000000u, fhe::FheUint32).value();
    b32 = enc.EncryptUint64(123456789u, fhe::FheUint32).value();
  }
};

// A function-local static, so key generation runs on the first call, before any timed loop, and
// every benchmark shares the result.
const Fixture& fixture() {
  static const Fixture fx;
  return fx;
}

template <class Op>
void runCircuit(benchmark::State& state, Op op) {
  const Fixture& fx = fixture();
  // The evaluator is made once before the loop, so its bootstrap count covers every call; dividing
  // it by the iteration count gives bootstraps per call.
  fhe::BitwiseEvaluator eval = fhe::NewBitwiseEvaluator(fx.params, fx.bsk);
  for (auto _ : state) {
    auto out = op(eval, fx);
    if (!out) state.SkipWithError(out.error().Message().c_str());
    // Takes the address of the value inside the Result, so the circuit's output cannot be
    // optimised away.
    benchmark::DoNotOptimize(&*out);
  }
  state.counters["bootstraps"] = static_cast<double>(eval.Bootstraps()) / static_cast<double>(state.iterations());
}

void BM_Add8(benchmark::State& state) {
  runCircuit(state, [](fhe::BitwiseEvaluator& e, const Fixture& fx) { return e.Add(fx.a8, fx.b8); });
}
void BM_Lt8(benchmark::State& state) {
  runCircuit(state, [](fhe::BitwiseEvaluator& e, const Fixture& fx) { return e.Lt(fx.a8, fx.b8); });
}
void BM_Add32(benchmark::State& state) {
  runCircuit(state, [](fhe::BitwiseEvaluator& e, const Fixture& fx) { return e.Add(fx.a32, fx.b32); });
}
BENCHMARK(BM_Add8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lt8)->Unit(benchmark::kMillisecond);
// A fixed three iterations, as one call already runs 157 bootstraps.
BENCHMARK(BM_Add32)->Unit(benchmark::kMillisecond)->Iterations(3);

// Writing and reading one value of T; get picks it from the fixture.
template <class T, class Get>
void runCodec(benchmark::State& state, Get get, bool read) {
  // The bytes are made once, outside the loop; reads decode them and writes re-encode the same
  // value.
  const T& value = get(fixture());
  const std::vector<uint8_t> bytes = value.MarshalBinary().value();
  for (auto _ : state) {
    if (read) {
      // A fresh T per iteration, so its construction is timed with the decoding.
      T back;
      if (lattice::Error e = back.UnmarshalBinary(bytes)) state.SkipWithError(e.Message().c_str());
      benchmark::DoNotOptimize(&back);
    } else {
      auto out = value.MarshalBinary();
      if (!out) state.SkipWithError(out.error().Message().c_str());
      benchmark::DoNotOptimize(out->data());
    }
  }
  // The size of the byte form, reported both as a counter and as throughput for reads and writes
  // alike.
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// Plain functions, so each can be passed as the Get argument of runCodec.
const fhe::Ciphertext& bitOf(const Fixture& fx) { return fx.bit; }
const fhe::BitCiphertext& uint32Of(const Fixture& fx) { return fx.a32; }
const fhe::PublicKey& publicKeyOf(const Fixture& fx) { return fx.pk; }
const fhe::BootstrapKey& bootstrapKeyOf(const Fixture& fx) { return *fx.bsk; }

void BM_WriteBit(benchmark::State& s) { runCodec<fhe::Ciphertext>(s, bitOf, false); }
void BM_ReadBit(benchmark::State& s) { runCodec<fhe::Ciphertext>(s, bitOf, true); }
void BM_WriteUint32(benchmark::State& s) { runCodec<fhe::BitCiphertext>(s, uint32Of, false); }
void BM_ReadUint32(benchmark::State& s) { runCodec<fhe::BitCiphertext>(s, uint32Of, true); }
void BM_WritePublicKey(benchmark::State& s) { runCodec<fhe::PublicKey>(s, publicKeyOf, false); }
void BM_ReadPublicKey(benchmark::State& s) { runCodec<fhe::PublicKey>(s, publicKeyOf, true); }
void BM_WriteBootstrapKey(benchmark::State& s) { runCodec<fhe::BootstrapKey>(s, bootstrapKeyOf, false); }
void BM_ReadBootstrapKey(benchmark::State& s) { runCodec<fhe::BootstrapKey>(s, bootstrapKeyOf, true); }
BENCHMARK(BM_WriteBit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteUint32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadUint32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WritePublicKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadPublicKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteBootstrapKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBootstrapKey)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
