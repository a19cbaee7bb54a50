// Encryptor: secret-key encryption of bits under the LWE secret key.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "fhe/ciphertext.h"
#include "fhe/parameters.h"
#include "fhe/secret_key.h"
#include "lattice/core/rlwe/encryptor.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace fhe {

class Encryptor;

// An encryptor over the LWE parameters with sk.SKLWE; empty parameters or a missing key
// stop the program.
Encryptor NewEncryptor(const Parameters& params, const SecretKey& sk);

// Turns booleans into bit ciphertexts: true is the plaintext Q/8 in coefficient 0,
// false Q - Q/8, every other coefficient 0, each encrypted with fresh randomness into
// a degree-one ciphertext at the top level, in NTT form. It holds no state besides the
// RLWE encryptor's random source and may serve several threads at once. A moved-from
// encryptor is empty: its encryptions fail with "cannot encrypt: the Encryptor is empty
// (moved from): ...", which Encrypt and EncryptByte stop the program with.
class Encryptor {
 public:
  // A new encryption of bit. A failing RLWE encryption (which keys made by the
  // KeyGenerator never give) stops the program with the error's text.
  Ciphertext Encrypt(bool bit) const;
  // The same, with a failing RLWE encryption returned as "fhe encrypt: %w".
  lattice::Result<Ciphertext> EncryptSafe(bool bit) const;
  // Element i encrypts bit i of b (bit 0, the least significant, first); a failing
  // encryption stops the program with its error's text.
  std::array<Ciphertext, 8> EncryptByte(uint8_t b) const;

 private:
  friend Encryptor NewEncryptor(const Parameters& params, const SecretKey& sk);
  friend class EncryptorInternals;  // tests build one around a failing RLWE encryptor
  Encryptor(const Parameters& params, lattice::rlwe::Encryptor encryptor);
  // The steps shared by the three methods; the RLWE error unchanged.
  lattice::Result<Ciphertext> encrypt(bool bit) const;

  Parameters params_;
  lattice::rlwe::Encryptor encryptor_;
};

}  // namespace fhe

namespace lattice {
template <>
struct TypeNameOf<fhe::Encryptor> {
  static constexpr std::string_view value = "fhe.Encryptor";
};
}  // namespace lattice
