/*
 * Checks operand bytes from clients before they become ciphertexts, and derives the largest
 * "/evaluate" body from the size of one freshly encrypted bit.
 */
#include "fhe/server/operands.h"

#include "fhe/server/request.h"
#include "fhe/server/server.h"

namespace fhe::server {

using lattice::Error;
using lattice::Errorf;
using lattice::Result;
using lattice::Unexpected;

Result<fhe::BitCiphertext> ReadOperand(const fhe::Parameters& params, std::span<const uint8_t> bytes) {
  // The width leads the byte form (u32, little-endian): refused before any bit is read.
  if (bytes.size() >= 4) {
    uint32_t numBits = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                       uint32_t(bytes[3]) << 24;
    if (numBits == 0) return Unexpected(Error("the operand has no bits"));
    if (numBits > kMaxOperandBits) {
      return Unexpected(Errorf("%u bits, more than %u", numBits, kMaxOperandBits));
    }
  }
  Result<fhe::BitCiphertext> ct = fhe::ReadBitCiphertext(params, bytes);
  // The reader's own error is dropped, so OperandError reports only its prefix.
  if (!ct) return Unexpected(Error(""));
  return ct;
}

std::string OperandError(const std::string& prefix, const Error& err) {
  if (err.Message().empty()) return prefix;
  return prefix + ": " + err.Message();
}

Result<size_t> MeasureMaxBody(const fhe::Parameters& params, const fhe::PublicKey& pk) {
  fhe::BitwisePublicEncryptor enc = fhe::NewBitwisePublicEncryptor(params, pk);
  Result<fhe::BitCiphertext> one = enc.EncryptUint64(1, fhe::FheBool);
  if (!one) return Unexpected(one.error());
  Result<std::vector<uint8_t>> bytes = one->MarshalBinary();
  if (!bytes) return Unexpected(bytes.error());
  // A one-bit form is the 5-byte head and one length-prefixed bit.
  const size_t perBit = bytes->size() - 5;
  const size_t operand = 5 + kMaxOperandBits * perBit;
  // Base64 rounds up to whole 4-character groups: 100 bytes need (102/3)*4 = 136 characters.
  const size_t base64 = (operand + 2) / 3 * 4;
  const std::string frame = R"({"op":"add","left":"","right":"","bitWidth":256})";
  size_t body = 2 * base64 + frame.size();
  body += body / 8;
  constexpr size_t kRound = size_t(64) << 10;
  // Rounds up to a multiple of 64 KiB, so 192069 becomes 196608.
  return (body + kRound - 1) / kRound * kRound;
}

}  // namespace fhe::server
