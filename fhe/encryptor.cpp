/*
 * Turns booleans into bit ciphertexts under the LWE secret key. NewEncryptor checks the parameters
 * and key and wraps an RLWE encryptor. encrypt writes ±Q/8 into coefficient 0 of a top-level
 * plaintext, moves it to NTT form and encrypts it into a degree-one element. The three public
 * methods share encrypt. They differ only in how a failure surfaces: a Panic with the bare RLWE
 * text, or an error wrapped as "fhe encrypt: %w".
 */
#include "fhe/encryptor.h"

#include <utility>

#include "lattice/core/rlwe/element.h"
#include "lattice/core/rlwe/plaintext.h"

namespace fhe {

Encryptor NewEncryptor(const Parameters& params, const SecretKey& sk) {
  detail::requireParams(params, "fhe.NewEncryptor");
  if (!sk.SKLWE) lattice::Panicf("fhe.NewEncryptor: the secret key is missing");
  return Encryptor(params, lattice::rlwe::NewEncryptor(params.ParamsLWE(), sk.SKLWE));
}

Encryptor::Encryptor(const Parameters& params, lattice::rlwe::Encryptor encryptor)
    : params_(params), encryptor_(std::move(encryptor)) {}

lattice::Result<Ciphertext> Encryptor::encrypt(bool bit) const {
  if (detail::isEmpty(params_)) {
    return lattice::Unexpected(
        lattice::Error("cannot encrypt: the Encryptor is empty (moved from): it has no parameters and no secret key"));
  }
  const lattice::rlwe::Parameters& p = params_.ParamsLWE();
  const uint64_t q = p.Q()[0];
  // Marked NTT: the gate parameters have the flag on.
  lattice::rlwe::Plaintext pt(lattice::rlwe::NewElement(p, 0, p.MaxLevelQ()));
  // With q = 1024, true writes 128 and false 896, which is -128 mod q: symmetric about 0, on
  // either side of the decision point q/2.
  pt.Value().Coeffs[0][0] = bit ? q / 8 : q - q / 8;
  p.RingQ().NTT(pt.Value(), pt.Value());

  lattice::rlwe::Ciphertext ct(lattice::rlwe::NewElement(p, 1, p.MaxLevelQ()));
  if (lattice::Error err = encryptor_.Encrypt(pt, ct)) return lattice::Unexpected(err);
  return Ciphertext(std::move(ct));
}

Ciphertext Encryptor::Encrypt(bool bit) const {
  lattice::Result<Ciphertext> ct = encrypt(bit);
  if (!ct) throw lattice::Panic(ct.error().Message());
  return std::move(*ct);
}

lattice::Result<Ciphertext> Encryptor::EncryptSafe(bool bit) const {
  lattice::Result<Ciphertext> ct = encrypt(bit);
  if (!ct) return lattice::Unexpected(ct.error().Wrapf("fhe encrypt: %w"));
  return ct;
}

std::array<Ciphertext, 8> Encryptor::EncryptByte(uint8_t b) const {
  std::array<Ciphertext, 8> bits;
  for (int i = 0; i < 8; ++i) {
    lattice::Result<Ciphertext> ct = EncryptSafe(((b >> i) & 1) != 0);
    // Because this goes through EncryptSafe, the Panic text carries the "fhe encrypt: " prefix
    // that Encrypt's does not.
    if (!ct) throw lattice::Panic(ct.error().Message());
    bits[static_cast<size_t>(i)] = std::move(*ct);
  }
  return bits;
}

}  // namespace fhe
