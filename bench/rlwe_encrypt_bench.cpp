// RLWE encryption and decryption at N = 1024 over the one 27-bit modulus 134215681 (the
// gate ring): secret-key encryption in NTT and coefficient form, public-key encryption
// (no P) and decryption of a degree-1 ciphertext. Randomness comes from the system
// source, as in use.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/core/rlwe/decryptor.h"
#include "lattice/core/rlwe/encryptor.h"
#include "lattice/core/rlwe/key_generator.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/plaintext.h"

namespace {

using namespace lattice;
using namespace lattice::rlwe;

// Holds degree-1024 parameters over the single gate modulus with NTTFlag set, together with a
// secret key and a public key derived from it.
struct Fixture {
  Parameters params;
  std::shared_ptr<SecretKey> sk;
  std::shared_ptr<PublicKey> pk;

  Fixture() {
    ParametersLiteral lit;
    lit.LogN = 10;
    lit.Q = std::vector<uint64_t>{134215681};
    lit.NTTFlag = true;
    // A parameter error throws here, so no benchmark runs on a bad literal.
    auto [p, err] = NewParametersFromLiteral(lit);
    if (err) throw std::runtime_error(err.Message());
    params = p;
    KeyGenerator kgen = NewKeyGenerator(params);
    sk = kgen.GenSecretKeyNew();
    pk = kgen.GenPublicKeyNew(*sk);
  }
};

// The static is built once, on first use, so key generation is never timed and all four benchmarks
// share the same keys.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// Arg: 1 for NTT form, 0 for coefficient form.
void BM_EncryptSk(benchmark::State& state) {
  const Fixture& f = fixture();
  Encryptor enc = NewEncryptor(f.params, f.sk);
  Plaintext pt = NewPlaintext(f.params);
  // A nonzero argument marks the plaintext as being in NTT form, and zero marks coefficient form.
  pt.MetaData->IsNTT = state.range(0) != 0;
  Ciphertext ct = NewCiphertext(f.params, 1);
  for (auto _ : state) {
    if (Error e = enc.Encrypt(pt, ct)) state.SkipWithError(e.Message().c_str());
    benchmark::DoNotOptimize(ct.Value[0].Coeffs[0].data());
  }
}
BENCHMARK(BM_EncryptSk)->Arg(1)->Arg(0);

void BM_EncryptZeroSk(benchmark::State& state) {
  const Fixture& f = fixture();
  Encryptor enc = NewEncryptor(f.params, f.sk);
  Ciphertext ct = NewCiphertext(f.params, 1);
  for (auto _ : state) {
    if (Error e = enc.EncryptZero(ct)) state.SkipWithError(e.Message().c_str());
    benchmark::DoNotOptimize(ct.Value[0].Coeffs[0].data());
  }
}
BENCHMARK(BM_EncryptZeroSk);

void BM_EncryptPk(benchmark::State& state) {
  const Fixture& f = fixture();
  // Built from the public key rather than the secret key, this encryptor takes the public-key
  // path.
  Encryptor enc = NewEncryptor(f.params, f.pk);
  Plaintext pt = NewPlaintext(f.params);
  Ciphertext ct = NewCiphertext(f.params, 1);
  for (auto _ : state) {
    if (Error e = enc.Encrypt(pt, ct)) state.SkipWithError(e.Message().c_str());
    benchmark::DoNotOptimize(ct.Value[0].Coeffs[0].data());
  }
}
BENCHMARK(BM_EncryptPk);

void BM_Decrypt(benchmark::State& state) {
  const Fixture& f = fixture();
  Encryptor enc = NewEncryptor(f.params, f.sk);
  Decryptor dec = NewDecryptor(f.params, f.sk);
  Ciphertext ct = NewCiphertext(f.params, 1);
  // An Error converts to true when set, so a failed setup encryption marks the run skipped before
  // timing starts.
  if (enc.EncryptZero(ct)) state.SkipWithError("encryption failed");
  Plaintext pt = NewPlaintext(f.params);
  // The same ciphertext, a fresh encryption of zero, is decrypted on every iteration.
  for (auto _ : state) {
    dec.Decrypt(ct, pt);
    benchmark::DoNotOptimize(pt.Value().Coeffs[0].data());
  }
}
BENCHMARK(BM_Decrypt);

}  // namespace

BENCHMARK_MAIN();
