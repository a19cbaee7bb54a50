// Bit encryption under the public key with PN10QP27 on one core, a fresh encryption per
// call with randomness from the system source (fhe_gate_bench has the secret-key one).
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "fhe/fhe.h"

namespace {

struct Fixture {
  fhe::Parameters params;
  fhe::SecretKey sk;
  fhe::PublicKey pk;

  Fixture() {
    lattice::Result<fhe::Parameters> p = fhe::NewParametersFromLiteral(fhe::PN10QP27);
    if (!p) throw std::runtime_error(p.error().Message());
    params = *p;
    auto [s, k] = fhe::NewKeyGenerator(params).GenKeyPair();
    sk = s;
    pk = k;
  }
};

const Fixture& fixture() {
  static const Fixture fx;
  return fx;
}

void BM_EncryptBitPublicKey(benchmark::State& state) {
  const Fixture& fx = fixture();
  const fhe::BitwisePublicEncryptor enc = fhe::NewBitwisePublicEncryptor(fx.params, fx.pk);
  bool b = false;
  for (auto _ : state) {
    lattice::Result<fhe::Ciphertext> ct = enc.Encrypt(b);
    if (!ct) state.SkipWithError(ct.error().Message().c_str());
    b = !b;
    benchmark::DoNotOptimize(ct->Value[0].Coeffs[0].data());
  }
}
BENCHMARK(BM_EncryptBitPublicKey)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
