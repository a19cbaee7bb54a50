/*
 * Encrypts single bits and unsigned integers under the public key: Encrypt builds one bit
 * ciphertext, and EncryptUint64 calls it once per bit of the type's width, checking an optional
 * stop flag between bits.
 */
#include "fhe/bitwise_encryptor.h"

#include <memory>
#include <utility>

#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/core/rlwe/element.h"
#include "lattice/core/rlwe/plaintext.h"

namespace fhe {

using lattice::Result;
using lattice::Unexpected;

const lattice::Error& ErrEncryptionStopped() {
  static const lattice::Error err("encryption stopped");
  return err;
}

namespace {

const lattice::Error& errEmptyEncryptor() {
  static const lattice::Error err(
      "cannot encrypt: the BitwisePublicEncryptor is empty (moved from): it has no parameters and no public key");
  return err;
}

}  // namespace

BitwisePublicEncryptor NewBitwisePublicEncryptor(const Parameters& params, const PublicKey& pk) {
  detail::requireParams(params, "fhe.NewBitwisePublicEncryptor");
  if (!pk.PKLWE) lattice::Panicf("fhe.NewBitwisePublicEncryptor: the public key is missing");
  return BitwisePublicEncryptor(params, lattice::rlwe::NewEncryptor(params.ParamsLWE(), pk.PKLWE));
}

BitwisePublicEncryptor::BitwisePublicEncryptor(const Parameters& params, lattice::rlwe::Encryptor enc)
    : params_(params), enc_(std::move(enc)) {}

Result<Ciphertext> BitwisePublicEncryptor::Encrypt(bool bit) const {
  // A moved-from encryptor has empty parameters; it returns an error before touching its
  // parameters or its RLWE encryptor.
  if (detail::isEmpty(params_)) return Unexpected(errEmptyEncryptor());
  const lattice::rlwe::Parameters& p = params_.ParamsLWE();
  const uint64_t q = p.Q()[0];
  lattice::rlwe::Plaintext pt(lattice::rlwe::NewElement(p, 0, p.MaxLevelQ()));
  // True and false sit at plus and minus Q/8 modulo Q: with Q = 1024, true gives 128 and false
  // 896.
  pt.Value().Coeffs[0][0] = bit ? q / 8 : q - q / 8;
  // The plaintext goes into the NTT domain so it matches the ciphertext, which is marked NTT
  // below.
  p.RingQ().NTT(pt.Value(), pt.Value());

  lattice::rlwe::Ciphertext ct(lattice::rlwe::NewElement(p, 1, p.MaxLevelQ()));
  if (lattice::Error err = enc_.Encrypt(pt, ct)) return Unexpected(err.Wrapf("public key encrypt: %w"));
  ct.MetaData->IsNTT = true;
  return Ciphertext(std::move(ct));
}

Result<BitCiphertext> BitwisePublicEncryptor::EncryptUint64(uint64_t value, FheUintType t,
                                                            const std::atomic<bool>* stop) const {
  if (detail::isEmpty(params_)) return Unexpected(errEmptyEncryptor());
  const int n = NumBits(t);
  std::vector<BitCiphertext::Bit> bits;
  bits.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (stop && stop->load(std::memory_order_relaxed)) return Unexpected(ErrEncryptionStopped().Wrapf("bit %d: %w", i));
    // Shifting a 64-bit value by 64 or more is undefined, so those bits are false without a shift.
    const bool bit = i < 64 && ((value >> i) & 1) != 0;
    Result<Ciphertext> ct = Encrypt(bit);
    if (!ct) return Unexpected(ct.error().Wrapf("bit %d: %w", i));
    // Each bit becomes its own shared, unchanging object, as BitCiphertext stores them.
    bits.push_back(std::make_shared<const Ciphertext>(std::move(*ct)));
  }
  return BitCiphertext(std::move(bits), t);
}

}  // namespace fhe
