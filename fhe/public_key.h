// PublicKey: the gate-level public key.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>
#include <string_view>

#include "lattice/core/rlwe/public_key.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace fhe {

// The RLWE public key of the LWE ring under the LWE secret key, from which anyone can
// encrypt bits. Immutable once generated and shared read-only. A default or moved-from
// key holds no PKLWE: NewBitwisePublicEncryptor stops the program on it and
// MarshalBinary returns "serialize PKLWE: no key".
struct PublicKey {
  std::shared_ptr<const lattice::rlwe::PublicKey> PKLWE;

  // The object stream of PKLWE, and its reader (fhe/codec.cpp).
  lattice::Result<std::vector<uint8_t>> MarshalBinary() const;
  lattice::Error UnmarshalBinary(std::span<const uint8_t> data);
};

}  // namespace fhe

namespace lattice {
template <>
struct TypeNameOf<fhe::PublicKey> {
  static constexpr std::string_view value = "fhe.PublicKey";
};
}  // namespace lattice
