// BitCiphertext: an encrypted unsigned integer, one bit ciphertext per bit, least
// significant first, with its type code. Bits are never changed once made, so results
// share bit objects with their inputs.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "fhe/ciphertext.h"
#include "fhe/parameters.h"
#include "fhe/uint_type.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace fhe {

class BitCiphertext {
 public:
  using Bit = std::shared_ptr<const Ciphertext>;

  // No bits, type FheBool; what UnmarshalBinary fills.
  BitCiphertext() = default;
  // Width is the count of bits; a null bit stops the program.
  BitCiphertext(std::vector<Bit> bits, FheUintType fheType);
  // A move leaves the source as the default value is: no bits, width 0, FheBool.
  BitCiphertext(const BitCiphertext&) = default;
  BitCiphertext& operator=(const BitCiphertext&) = default;
  BitCiphertext(BitCiphertext&& other) noexcept;
  BitCiphertext& operator=(BitCiphertext&& other) noexcept;

  std::span<const Bit> Bits() const { return bits_; }
  // Bit i; an index outside the width stops the program.
  const Ciphertext& At(int i) const;
  int NumBits() const { return numBits_; }
  FheUintType Type() const { return fheType_; }

  // numBits (u32 LE), the type byte, then per bit its length (u32 LE) and its object
  // stream; "bit %d: %w" when a bit fails.
  lattice::Result<std::vector<uint8_t>> MarshalBinary() const;
  // The inverse. Every count and length is checked against the remaining input before
  // anything is allocated; bytes after the last bit are ignored. On error the value is
  // left partly filled (the bits read so far, its width their count) and must be
  // discarded.
  lattice::Error UnmarshalBinary(std::span<const uint8_t> data);

  // Whether the width is the count of bits and every bit is a ciphertext the gates of
  // params accept (see ValidateCiphertext).
  lattice::Error Validate(const Parameters& params) const;

 private:
  std::vector<std::shared_ptr<const Ciphertext>> bits_;
  int numBits_ = 0;
  FheUintType fheType_ = FheBool;
};

// The BitCiphertext of one bit: width 1, type FheBool.
BitCiphertext WrapBoolCiphertext(Ciphertext ct);

// A bit ciphertext that came from outside is fit for the gates of params only when it
// has degree one, a metadata record marked NTT, and two polynomials over the LWE ring
// at its top level (its ring degree, one row per modulus) with every word below its
// modulus. The gates stop the program on other shapes, so bytes from clients must pass
// here before they are evaluated. Empty parameters give an error.
lattice::Error ValidateCiphertext(const Parameters& params, const lattice::rlwe::Ciphertext& ct);

// Reads a BitCiphertext and validates it against params: the one entry point for bytes
// from outside.
lattice::Result<BitCiphertext> ReadBitCiphertext(const Parameters& params, std::span<const uint8_t> data);

}  // namespace fhe

namespace lattice {
template <>
struct TypeNameOf<fhe::BitCiphertext> {
  static constexpr std::string_view value = "fhe.BitCiphertext";
};
}  // namespace lattice
