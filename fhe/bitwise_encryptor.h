// BitwisePublicEncryptor: encryption of bits and unsigned integers under the public
// key, by anyone who holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "fhe/bit_ciphertext.h"
#include "fhe/ciphertext.h"
#include "fhe/parameters.h"
#include "fhe/public_key.h"
#include "fhe/uint_type.h"
#include "lattice/core/rlwe/encryptor.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace fhe {

class BitwisePublicEncryptor;

// The root of the error of an encryption stopped by its flag: "encryption stopped".
const lattice::Error& ErrEncryptionStopped();

// An encryptor over the LWE parameters with pk.PKLWE; empty parameters or a missing key
// stop the program.
BitwisePublicEncryptor NewBitwisePublicEncryptor(const Parameters& params, const PublicKey& pk);

// Holds no state besides the RLWE encryptor's random source. A moved-from encryptor is
// empty: Encrypt and EncryptUint64 return "cannot encrypt: the BitwisePublicEncryptor
// is empty (moved from): ...".
class BitwisePublicEncryptor {
 public:
  // A fresh encryption of bit (Q/8 for true, Q - Q/8 for false in coefficient 0),
  // degree one at the top level, marked NTT; "public key encrypt: %w" on failure.
  lattice::Result<Ciphertext> Encrypt(bool bit) const;
  // value mod 2^NumBits(t), bit 0 first; bits from 64 up encrypt false. An unknown type
  // code gives a BitCiphertext without bits. "bit %d: %w" on failure. Once *stop (when
  // given) is true it stops before its next bit with ErrEncryptionStopped, so a wide
  // integer nobody waits for costs at most one more bit.
  lattice::Result<BitCiphertext> EncryptUint64(uint64_t value, FheUintType t,
                                               const std::atomic<bool>* stop = nullptr) const;

 private:
  friend BitwisePublicEncryptor NewBitwisePublicEncryptor(const Parameters& params, const PublicKey& pk);
  BitwisePublicEncryptor(const Parameters& params, lattice::rlwe::Encryptor enc);

  Parameters params_;
  lattice::rlwe::Encryptor enc_;
};

}  // namespace fhe

namespace lattice {
template <>
struct TypeNameOf<fhe::BitwisePublicEncryptor> {
  static constexpr std::string_view value = "fhe.BitwisePublicEncryptor";
};
}  // namespace lattice
