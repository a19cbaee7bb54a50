// KeyGenerator: makes the gate-level secret, public and bootstrap keys.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "fhe/bootstrap_key.h"
#include "fhe/parameters.h"
#include "fhe/public_key.h"
#include "fhe/secret_key.h"
#include "lattice/core/rlwe/key_generator.h"
#include "lattice/ring/rings.h"
#include "lattice/utils/type_name.h"

namespace fhe {

class KeyGenerator;

// Empty parameters stop the program.
KeyGenerator NewKeyGenerator(const Parameters& params);

// Generation of the gate-level keys over both rings. Every key comes with fresh
// randomness; the generator itself keeps no state beyond its RLWE generators, which
// may be used from several threads. Failures stop the program (lattice::Panic): a
// secret key without its fields, and any use of a moved-from generator, which is
// empty.
class KeyGenerator {
 public:
  // A new secret key: with equal rings one key object in both fields; with equal
  // degrees and different moduli the same secret over each ring.
  SecretKey GenSecretKey() const;
  // The LWE ring's public key of sk.SKLWE.
  PublicKey GenPublicKey(const SecretKey& sk) const;
  // The blind-rotation keys of sk and the eight gate test polynomials.
  std::shared_ptr<BootstrapKey> GenBootstrapKey(const SecretKey& sk) const;
  // A new secret key and its public key, in that order.
  std::pair<SecretKey, PublicKey> GenKeyPair() const;

  const Parameters& Params() const { return params_; }
  // QBR / 8: the amplitude of the test polynomials (16776960.125 for PN10QP27).
  double ScaleBR() const {
    requireNotEmpty();
    return scaleBR_;
  }

 private:
  friend KeyGenerator NewKeyGenerator(const Parameters& params);
  explicit KeyGenerator(const Parameters& params);
  void requireNotEmpty() const;

  Parameters params_;
  lattice::rlwe::KeyGenerator kgenLWE_;
  lattice::rlwe::KeyGenerator kgenBR_;
  lattice::ring::Ring ringQBR_;
  double scaleBR_ = 0;
};

namespace detail {

// The test polynomials that the byte form of a bootstrap key leaves out (XOR, XNOR, ID
// and MAJORITY) are functions of the parameters alone: each of them that bsk lacks (a
// polynomial without rows) is built as GenBootstrapKey builds it; the others are left as
// they are.
void restoreTestPolys(const Parameters& params, BootstrapKey& bsk);

}  // namespace detail

}  // namespace fhe

namespace lattice {
template <>
struct TypeNameOf<fhe::KeyGenerator> {
  static constexpr std::string_view value = "fhe.KeyGenerator";
};
}  // namespace lattice
