// PublicKey: the gate-level public key.
#pragma once

#include <memory>
#include <string_view>

#include "lattice/core/rlwe/public_key.h"
#include "lattice/utils/type_name.h"

namespace fhe {

// The RLWE public key of the LWE ring under the LWE secret key, from which anyone can
// encrypt bits. Immutable once generated and shared read-only.
struct PublicKey {
  std::shared_ptr<const lattice::rlwe::PublicKey> PKLWE;
};

}  // namespace fhe

namespace lattice {
template <>
struct TypeNameOf<fhe::PublicKey> {
  static constexpr std::string_view value = "fhe.PublicKey";
};
}  // namespace lattice
