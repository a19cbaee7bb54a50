// A first program over the gate library: keys, one bootstrapped gate, an encrypted
// 8-bit addition, and their decryption. Exits 1 when a step fails or a result
// decrypts wrong.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "fhe/fhe.h"

namespace {

int fail(const char* step, const lattice::Error& err) {
  std::fprintf(stderr, "%s: %s\n", step, err.Message().c_str());
  return 1;
}

}  // namespace

int main() {
  auto params = fhe::NewParametersFromLiteral(fhe::PN10QP27);
  if (!params) return fail("parameters", params.error());
  // The secret key stays with whoever decrypts; the public and bootstrap keys can go to
  // whoever computes.
  const fhe::KeyGenerator kgen = fhe::NewKeyGenerator(*params);
  const auto [sk, pk] = kgen.GenKeyPair();
  const std::shared_ptr<fhe::BootstrapKey> bsk = kgen.GenBootstrapKey(sk);
  const fhe::BitwisePublicEncryptor enc = fhe::NewBitwisePublicEncryptor(*params, pk);
  const fhe::Decryptor dec = fhe::NewDecryptor(*params, sk);

  auto a = enc.Encrypt(true);
  if (!a) return fail("encrypt", a.error());
  auto b = enc.Encrypt(false);
  if (!b) return fail("encrypt", b.error());
  fhe::Evaluator eval = fhe::NewEvaluator(*params, bsk);
  auto nand = eval.NAND(*a, *b);
  if (!nand) return fail("NAND", nand.error());
  const bool gate = dec.Decrypt(*nand);
  std::printf("NAND(true, false) = %s\n", gate ? "true" : "false");

  const uint64_t x = 200, y = 99;
  auto ex = enc.EncryptUint64(x, fhe::FheUint8);
  if (!ex) return fail("encrypt", ex.error());
  auto ey = enc.EncryptUint64(y, fhe::FheUint8);
  if (!ey) return fail("encrypt", ey.error());
  fhe::BitwiseEvaluator ints = fhe::NewBitwiseEvaluator(*params, bsk);
  auto sum = ints.Add(*ex, *ey);
  if (!sum) return fail("Add", sum.error());
  uint64_t plain = 0;
  for (int i = 0; i < sum->NumBits(); ++i) {
    if (dec.Decrypt(sum->At(i))) plain |= uint64_t{1} << i;
  }
  std::printf("%llu + %llu = %llu (mod 256, %lld bootstraps)\n", static_cast<unsigned long long>(x),
              static_cast<unsigned long long>(y), static_cast<unsigned long long>(plain),
              static_cast<long long>(ints.Bootstraps()));
  return gate && plain == (x + y) % 256 ? 0 : 1;
}
