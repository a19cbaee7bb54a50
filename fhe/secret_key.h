// SecretKey: the gate-level secret, the key of the LWE ring and that of the
// blind-rotation ring.
#pragma once

#include <memory>
#include <string_view>

#include "lattice/core/rlwe/secret_key.h"
#include "lattice/utils/type_name.h"

namespace fhe {

// The LWE secret key (bits are encrypted under it) and the blind-rotation secret key
// (the bootstrap keys encrypt the LWE secret under it). When both rings are the same
// ring the two fields point to one and the same key object; when only the moduli
// differ they hold the same secret polynomial, each over its own ring. Keys are
// immutable once generated and shared read-only. A default or moved-from key holds
// neither field; everything given it stops the program ("...: the secret key is
// missing").
struct SecretKey {
  std::shared_ptr<const lattice::rlwe::SecretKey> SKLWE;
  std::shared_ptr<const lattice::rlwe::SecretKey> SKBR;
};

}  // namespace fhe

namespace lattice {
template <>
struct TypeNameOf<fhe::SecretKey> {
  static constexpr std::string_view value = "fhe.SecretKey";
};
}  // namespace lattice
