// Ciphertext: one encrypted bit.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace fhe {

// A degree-one RLWE ciphertext over the LWE ring, in NTT form, whose phase holds in
// coefficient 0 the value Q/8 for true and Q - Q/8 for false (Q the LWE modulus,
// integer division); the other coefficients carry no meaning. Every RLWE ciphertext
// operation (Level, CopyNew, BinarySize, WriteTo, ReadFrom, ...) is the bit
// ciphertext's too. A ciphertext owns its polynomials; gates never change their inputs
// and return new ciphertexts owned by the caller.
class Ciphertext : public lattice::rlwe::Ciphertext {
 public:
  Ciphertext() = default;
  explicit Ciphertext(lattice::rlwe::Ciphertext ct) : lattice::rlwe::Ciphertext(std::move(ct)) {}

  // The object stream of the RLWE ciphertext, and its reader (fhe/codec.cpp); they hide
  // the RLWE byte form, which BinarySize, WriteTo and ReadFrom keep.
  lattice::Result<std::vector<uint8_t>> MarshalBinary() const;
  lattice::Error UnmarshalBinary(std::span<const uint8_t> data);
};

}  // namespace fhe

namespace lattice {
template <>
struct TypeNameOf<fhe::Ciphertext> {
  static constexpr std::string_view value = "fhe.Ciphertext";
};
}  // namespace lattice
