/*
 * Builds a decryptor from the LWE parameters and LWE secret key. It decrypts a bit ciphertext into
 * a fresh plaintext at the ciphertext's level, converts out of the NTT domain when the metadata
 * says so, and compares coefficient 0 with half the first modulus.
 */
#include "fhe/decryptor.h"

#include <utility>

#include "lattice/core/rlwe/element.h"
#include "lattice/core/rlwe/plaintext.h"

namespace fhe {

Decryptor NewDecryptor(const Parameters& params, const SecretKey& sk) {
  detail::requireParams(params, "fhe.NewDecryptor");
  if (!sk.SKLWE) lattice::Panicf("fhe.NewDecryptor: the secret key is missing");
  return Decryptor(params, lattice::rlwe::NewDecryptor(params.ParamsLWE(), sk.SKLWE));
}

Decryptor::Decryptor(const Parameters& params, lattice::rlwe::Decryptor decryptor)
    : params_(params), decryptor_(std::move(decryptor)), ringQ_(params.ParamsLWE().RingQ()) {}

bool Decryptor::Decrypt(const Ciphertext& ct) const {
  if (!ringQ_.Valid()) {
    lattice::Panicf("cannot decrypt: the Decryptor is empty (moved from): it has no parameters and no secret key");
  }
  const lattice::rlwe::Parameters& p = params_.ParamsLWE();
  lattice::rlwe::Plaintext pt(lattice::rlwe::NewElement(p, 0, ct.Level()));
  decryptor_.Decrypt(ct, pt);
  // Coefficient 0 is only the message plus noise in coefficient form; in NTT form it would be an
  // evaluation, and the threshold below would be meaningless.
  if (pt.MetaData && pt.MetaData->IsNTT) ringQ_.AtLevel(pt.Level()).INTT(pt.Value(), pt.Value());
  const uint64_t q = p.Q()[0];
  return pt.Value().Coeffs[0][0] < (q >> 1);
}

}  // namespace fhe
