// Decryptor: secret-key decryption of bit ciphertexts under the LWE secret key.
#pragma once

#include <string_view>

#include "fhe/ciphertext.h"
#include "fhe/parameters.h"
#include "fhe/secret_key.h"
#include "lattice/core/rlwe/decryptor.h"
#include "lattice/ring/rings.h"
#include "lattice/utils/type_name.h"

namespace fhe {

class Decryptor;

// A decryptor over the LWE parameters with sk.SKLWE; empty parameters or a missing key
// stop the program.
Decryptor NewDecryptor(const Parameters& params, const SecretKey& sk);

// Turns a bit ciphertext back into a boolean: true when coefficient 0 of the decrypted
// plaintext, a residue in [0, Q), is below Q/2 (Q >> 1). A true bit at Q/8 thus
// survives noise in [-Q/8, 3Q/8), a false one at Q - Q/8 noise in [-3Q/8, Q/8). It
// holds the key by shared reference, never writes it, and may serve several threads.
// A moved-from decryptor is empty: Decrypt stops the program with "cannot decrypt: the
// Decryptor is empty (moved from): ...".
class Decryptor {
 public:
  // Any ciphertext of the LWE ring's shape yields a boolean; a level outside the ring
  // stops the program.
  bool Decrypt(const Ciphertext& ct) const;

 private:
  friend Decryptor NewDecryptor(const Parameters& params, const SecretKey& sk);
  Decryptor(const Parameters& params, lattice::rlwe::Decryptor decryptor);

  Parameters params_;
  lattice::rlwe::Decryptor decryptor_;
  lattice::ring::Ring ringQ_;
};

}  // namespace fhe

namespace lattice {
template <>
struct TypeNameOf<fhe::Decryptor> {
  static constexpr std::string_view value = "fhe.Decryptor";
};
}  // namespace lattice
