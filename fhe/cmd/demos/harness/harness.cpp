/*
 * Shared machinery of the demonstration programs: NewSetup makes the parameters and every key,
 * RunSetup and RunScenario wrap it with the progress lines and error reporting, and RunMain turns
 * an escaped exception into status 1. Bytes are encrypted bit by bit, least significant first, and
 * the comparisons and adders work gate by gate over those bits, any gate error ending the
 * operation at once.
 */
#include "fhe/cmd/demos/harness/harness.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <ostream>
#include <utility>

#include "cli/duration.h"

namespace fhe::demos {

using lattice::Result;
using lattice::Unexpected;

// Only the parameters have an error path here; the keys are generated from them without one. The
// Context and its evaluator hold the same bootstrap key.
Result<std::unique_ptr<Context>> NewSetup() {
  auto params = NewParametersFromLiteral(PN10QP27);
  if (!params) return Unexpected(params.error());
  KeyGenerator kgen = NewKeyGenerator(*params);
  // The first of the pair is the secret key behind the encryptor, the decryptor and the bootstrap
  // key.
  SecretKey sk = kgen.GenKeyPair().first;
  std::shared_ptr<BootstrapKey> bsk = kgen.GenBootstrapKey(sk);
  Encryptor enc = NewEncryptor(*params, sk);
  Decryptor dec = NewDecryptor(*params, sk);
  Evaluator eval = NewEvaluator(*params, bsk);
  return std::unique_ptr<Context>(new Context{*params, std::move(kgen), std::move(sk), std::move(bsk),
                                          std::move(enc), std::move(dec), std::move(eval)});
}

std::unique_ptr<Context> RunSetup(std::string_view label, std::ostream& out, std::ostream& err) {
  // The label is flushed before key generation, so it is visible while the slow set-up runs; the
  // done line completes it.
  out << label << std::flush;
  auto start = std::chrono::steady_clock::now();
  auto setup = NewSetup();
  if (!setup) {
    err << "error: " << setup.error().Message() << '\n' << std::flush;
    return nullptr;
  }
  out << "done (" << cli::Since(start) << ")\n\n" << std::flush;
  return std::move(*setup);
}

int RunScenario(std::string_view title, std::string_view subtitle, std::ostream& out, std::ostream& err,
                const std::function<int(Context&)>& scenario) {
  out << title << '\n' << subtitle << "\n\n" << std::flush;
  std::unique_ptr<Context> ctx = RunSetup(kSetupLabel, out, err);
  // RunSetup has already reported the failure; the scenario is not run.
  if (!ctx) return 1;
  return scenario(*ctx);
}

int RunMain(const std::function<int(std::ostream& out, std::ostream& err)>& run) {
  try {
    return run(std::cout, std::cerr);
  } catch (const std::exception& e) {
    // Standard output is flushed first, so the report so far comes out before the exception text.
    std::cout.flush();
    std::cerr << e.what() << '\n';
    return 1;
  }
}

EncryptedByte encryptByte(const Encryptor& encryptor, uint8_t value) {
  EncryptedByte b;
  // Bit i of value goes to b[i], least significant first: 75 (01001011) sets b[0], b[1], b[3] and
  // b[6].
  for (int i = 0; i < 8; ++i) b[i] = encryptor.Encrypt(((value >> i) & 1) != 0);
  return b;
}

uint8_t decryptByte(const Decryptor& decryptor, const EncryptedByte& b) {
  uint8_t v = 0;
  for (int i = 0; i < 8; ++i) {
    if (decryptor.Decrypt(b[i])) v |= static_cast<uint8_t>(1u << i);
  }
  return v;
}

namespace {

// The less-than chain from the most significant bit down. wrapBitErrors gives the
// ANDNY and XOR errors of a bit their "bit i" prefix, as geEncrypted reports them.
Result<Ciphertext> lessChain(Evaluator& eval, const EncryptedByte& a, const EncryptedByte& b, bool wrapBitErrors) {
  // ANDNY serves as the per-bit a < b of the chain, true where a's bit is 0 and b's is 1.
  auto andny = [&](int i) -> Result<Ciphertext> {
    auto r = eval.ANDNY(a[i], b[i]);
    if (!r && wrapBitErrors) return Unexpected(r.error().Wrapf("bit %d ANDNY: %w", i));
    return r;
  };
  // Bit equality is XOR then NOT; with wrapBitErrors off the XOR error passes unchanged, and only
  // the XOR error is ever prefixed.
  auto equal = [&](int i) -> Result<Ciphertext> {
    auto r = eval.XOR(a[i], b[i]);
    if (!r) return Unexpected(wrapBitErrors ? r.error().Wrapf("bit %d XOR: %w", i) : r.error());
    return eval.NOT(*r);
  };

  // The top bit starts the chain: less there decides, equal there leaves the decision to the lower
  // bits.
  auto isLess = andny(7);
  if (!isLess) return isLess;
  auto isEqual = equal(7);
  if (!isEqual) return isEqual;
  // Example a = 25 (00011001), b = 26 (00011010): bits 7 to 2 agree, so at bit 1 a 0 against a 1
  // while still equal sets isLess; bit 0 cannot undo it because isEqual has turned false.
  for (int i = 6; i >= 0; --i) {
    auto bitLt = andny(i);
    if (!bitLt) return bitLt;
    auto bitEq = equal(i);
    if (!bitEq) return bitEq;
    // Less so far, or equal so far and less here; then equal so far shrinks.
    auto lessHere = eval.AND(*isEqual, *bitLt);
    if (!lessHere) return lessHere;
    isLess = eval.OR(*isLess, *lessHere);
    if (!isLess) return isLess;
    isEqual = eval.AND(*isEqual, *bitEq);
    if (!isEqual) return isEqual;
  }
  return isLess;
}

}  // namespace

Result<Ciphertext> ltEncrypted(Evaluator& eval, const EncryptedByte& a, const EncryptedByte& b) {
  return lessChain(eval, a, b, false);
}

// a <= b is not (b < a): the chain runs with the operands swapped and its result inverted.
Result<Ciphertext> leEncrypted(Evaluator& eval, const EncryptedByte& a, const EncryptedByte& b) {
  auto r = lessChain(eval, b, a, false);
  if (!r) return r;
  return eval.NOT(*r);
}

// a > b is b < a, the chain with the operands swapped.
Result<Ciphertext> gtEncrypted(Evaluator& eval, const EncryptedByte& a, const EncryptedByte& b) {
  return lessChain(eval, b, a, false);
}

// a >= b is not (a < b); only this comparison gives bit errors their prefix.
Result<Ciphertext> geEncrypted(Evaluator& eval, const EncryptedByte& a, const EncryptedByte& b) {
  auto r = lessChain(eval, a, b, true);
  if (!r) return r;
  return eval.NOT(*r);
}

Result<EncryptedByte> addBytes(Evaluator& eval, const Encryptor& encryptor, const EncryptedByte& a,
                               const EncryptedByte& b) {
  // The carry starts as an encryption of false and the carry out of bit 7 is dropped, so the sum
  // is modulo 256: 200 + 100 gives 44. Each bit costs two XORs and a MAJORITY.
  Ciphertext carry = encryptor.Encrypt(false);
  EncryptedByte sum;
  for (int i = 0; i < 8; ++i) {
    auto abXor = eval.XOR(a[i], b[i]);
    if (!abXor) return Unexpected(abXor.error());
    auto s = eval.XOR(*abXor, carry);
    if (!s) return Unexpected(s.error());
    sum[i] = std::move(*s);
    auto c = eval.MAJORITY(a[i], b[i], carry);
    if (!c) return Unexpected(c.error());
    carry = std::move(*c);
  }
  return sum;
}

// Adds one encrypted bit to the counter as a half-adder chain over bits 0 to 6: the bit is the
// first carry, each position takes XOR for its sum and AND for its next carry, and the carry out
// of bit 6 is dropped.
Result<EncryptedCounter> addBit(Evaluator& eval, const EncryptedCounter& counter, const Ciphertext& bit) {
  EncryptedCounter out;
  Ciphertext carry = eval.Copy(bit);
  for (int i = 0; i < 7; ++i) {
    auto sum = eval.XOR(counter[i], carry);
    // Errors name their bit and gate, whereas addBytes passes gate errors on unchanged.
    if (!sum) return Unexpected(sum.error().Wrapf("bit %d XOR: %w", i));
    auto newCarry = eval.AND(counter[i], carry);
    if (!newCarry) return Unexpected(newCarry.error().Wrapf("bit %d AND: %w", i));
    out[i] = std::move(*sum);
    carry = std::move(*newCarry);
  }
  return out;
}

}  // namespace fhe::demos
