// A first program over the gate library: keys, one bootstrapped gate, an encrypted
// 8-bit addition, and their decryption. Exits 1 when a result decrypts wrong.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "fhe/fhe.h"

int main() {
  auto params = fhe::NewParametersFromLiteral(fhe::PN10QP27);
  if (!params) {
    std::fprintf(stderr, "parameters: %s\n", params.error().Message().c_str());
    return 1;
  }
  // The secret key stays with whoever decrypts; the public and bootstrap keys can go to
  // whoever computes.
  const fhe::KeyGenerator kgen = fhe::NewKeyGenerator(*params);
  const auto [sk, pk] = kgen.GenKeyPair();
  const std::shared_ptr<fhe::BootstrapKey> bsk = kgen.GenBootstrapKey(sk);
  const fhe::BitwisePublicEncryptor enc = fhe::NewBitwisePublicEncryptor(*params, pk);
  const fhe::Decryptor dec = fhe::NewDecryptor(*params, sk);

  auto a = enc.Encrypt(true);
  auto b = enc.Encrypt(false);
  if (!a || !b) {
    std::fprintf(stderr, "encrypt: %s\n", (a ? b.error() : a.error()).Message().c_str());
    return 1;
  }
  fhe::Evaluator eval = fhe::NewEvaluator(*params, bsk);
  auto nand = eval.NAND(*a, *b);
  if (!nand) {
    std::fprintf(stderr, "NAND: %s\n", nand.error().Message().c_str());
    return 1;
  }
  const bool gate = dec.Decrypt(*nand);
  std::printf("NAND(true, false) = %s\n", gate ? "true" : "false");

  const uint64_t x = 200, y = 99;
  auto ex = enc.EncryptUint64(x, fhe::FheUint8);
  auto ey = enc.EncryptUint64(y, fhe::FheUint8);
  if (!ex || !ey) {
    std::fprintf(stderr, "encrypt: %s\n", (ex ? ey.error() : ex.error()).Message().c_str());
    return 1;
  }
  fhe::BitwiseEvaluator ints = fhe::NewBitwiseEvaluator(*params, bsk);
  auto sum = ints.Add(*ex, *ey);
  if (!sum) {
    std::fprintf(stderr, "Add: %s\n", sum.error().Message().c_str());
    return 1;
  }
  uint64_t plain = 0;
  for (int i = 0; i < sum->NumBits(); ++i) {
    if (dec.Decrypt(sum->At(i))) plain |= uint64_t{1} << i;
  }
  std::printf("%llu + %llu = %llu (mod 256, %lld bootstraps)\n", static_cast<unsigned long long>(x),
              static_cast<unsigned long long>(y), static_cast<unsigned long long>(plain),
              static_cast<long long>(ints.Bootstraps()));
  return gate && plain == (x + y) % 256 ? 0 : 1;
}
