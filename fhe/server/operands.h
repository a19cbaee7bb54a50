// Operands from clients: BitCiphertext bytes checked before any gate sees them, and the
// body limit derived from their measured size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fhe/fhe.h"
#include "lattice/utils/errors.h"

namespace fhe::server {

// Reads a BitCiphertext and refuses what the circuits cannot take: widths of 0 or above
// kMaxOperandBits (checked on the declared count, before the bits are read), unreadable
// bytes, and bits that are not degree-one NTT ciphertexts of the LWE ring with
// coefficients below its modulus. The error of unreadable or ill-formed bytes has an
// empty message (the answer names the operand only); width errors say what is wrong.
lattice::Result<fhe::BitCiphertext> ReadOperand(const fhe::Parameters& params, std::span<const uint8_t> bytes);

// "<prefix>" for an operand that cannot be read, "<prefix>: <reason>" for a width that
// is refused.
std::string OperandError(const std::string& prefix, const lattice::Error& err);

// The size of the largest "/evaluate" body: two operands of kMaxOperandBits bits, each
// as long as the measured byte form of a fresh bit under pk, as base64 in JSON, plus an
// eighth for spacing and line breaks in the base64 text, rounded up to 64 KiB.
lattice::Result<size_t> MeasureMaxBody(const fhe::Parameters& params, const fhe::PublicKey& pk);

}  // namespace fhe::server
