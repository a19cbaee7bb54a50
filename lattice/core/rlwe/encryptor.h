// Encryptor: RLWE encryptions of plaintexts and of zero under a secret key s or a public
// key (b, a) = (-a·s + e, a). Encryptions of zero over the pair ring Q·P are what key
// generation builds public, evaluation and Galois keys from.
//
// Operands: a ciphertext over Q (an Element over ring::Poly, usually a Ciphertext),
// whose metadata says in which domain (IsNTT, IsMontgomery) the result is left, or an
// element over the pair ring (an Element over ringqp::Poly).
//
// Copies, WithKey and the keyed variant share every field but the one they change: the
// parameters and rings, the samplers, the basis extender and the pool. All randomness
// comes from ThreadSafePRNG sources and the pool is concurrency-safe, so one encryptor
// may serve several threads at once, each writing its own ciphertexts (a ternary secret
// distribution given by Hamming weight writes into its sampler on the first draw). An
// encryptor on a KeyedPRNG reproduces its draws only when used from one thread in one
// fixed order.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "lattice/core/rlwe/buffer_pool.h"
#include "lattice/core/rlwe/element.h"
#include "lattice/core/rlwe/keys.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/plaintext.h"
#include "lattice/ring/basis_extension.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/ringqp/buffer_pool.h"
#include "lattice/ring/ringqp/rings.h"
#include "lattice/ring/ringqp/uniform_sampler.h"
#include "lattice/ring/sampler.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/sampling/prng.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

class Encryptor;

// An encryptor over params with key (null: keyless). A secret or public key of the wrong
// ring degree stops the program with "key is not correct: %w"; any other kind of key
// with "key must be either *rlwe.PublicKey, *rlwe.SecretKey or nil but have %T"; a
// distribution the samplers refuse with "newEncryptor: %w".
Encryptor NewEncryptor(const ParameterProvider& params, std::shared_ptr<const EncryptionKey> key = nullptr);

// A moved-from encryptor (and a copy of one) is empty: it holds no parameters, samplers
// or pool, and each of its operations stops the program with "cannot encrypt: the
// rlwe.Encryptor is empty (moved from): it has no parameters".
class Encryptor : public ParameterProvider {
 public:
  const Parameters& GetRLWEParameters() const override {
    checkNotEmpty();
    return params_;
  }

  // Encrypts pt into ct, or zero when pt is null (then exactly EncryptZero). ct takes
  // pt's metadata and the smaller of the two levels, then receives an encryption of
  // zero to which pt is added. Errors of the encryption of zero come back as
  // "cannot Encrypt: %w" (after the metadata copy and the resize).
  Error Encrypt(const Plaintext* pt, Element<ring::Poly>& ct) const;
  Error Encrypt(const Plaintext& pt, Element<ring::Poly>& ct) const { return Encrypt(&pt, ct); }
  // Without pt an encryption of zero; with one the error "cannot Encrypt: input
  // ciphertext type rlwe.Element[ringqp.Poly] is not supported".
  Error Encrypt(const Plaintext* pt, Element<ringqp::Poly>& ct) const;
  Error Encrypt(const Plaintext& pt, Element<ringqp::Poly>& ct) const { return Encrypt(&pt, ct); }

  // An encryption of zero under the encryptor's key, in the domain ct's metadata names.
  // Secret key: (c0, c1) = (-a·s + e, a); a degree-0 operand receives c0 alone for a
  // fresh a that is not kept, polynomials beyond c1 are left as they were. Public key:
  // (u·b + e0, u·a + e1), divided by the first P modulus for a ciphertext over Q when the
  // parameters have P. Errors: "cannot encrypt: Encryptor has no encryption key", and
  // for public-key encryption into fewer than two polynomials "invalid input: must be
  // Element[ring.Poly] or Element[ringqp.Poly] but is %T".
  Error EncryptZero(Element<ring::Poly>& ct) const;
  Error EncryptZero(Element<ringqp::Poly>& ct) const;

  // A new encryptor sharing everything with this one and holding this one's key.
  Encryptor WithKey() const {
    checkNotEmpty();
    return *this;
  }
  // A new encryptor holding key (null: this one's key). A key of the wrong ring degree
  // stops the program with "cannot WithKey: %w"; another kind of key with "invalid key
  // type, want *rlwe.SecretKey, *rlwe.PublicKey or nil but have %T".
  Encryptor WithKey(std::shared_ptr<const EncryptionKey> key) const;

  // The encryptor's public random source (ThreadSafePRNG's public generator), from
  // which key generation draws the seeds it publishes; never for secrets.
  const std::shared_ptr<sampling::PRNG>& PRNG() const {
    checkNotEmpty();
    return prng_;
  }
  // The key, or null.
  const std::shared_ptr<const rlwe::EncryptionKey>& Key() const {
    checkNotEmpty();
    return encKey_;
  }

 protected:
  friend Encryptor NewEncryptor(const ParameterProvider& params, std::shared_ptr<const rlwe::EncryptionKey> key);
  friend class KeyGenerator;

  explicit Encryptor(const Parameters& params);

  // The entry check of every public operation: an empty encryptor stops the program with
  // emptyText().
  void checkNotEmpty() const {
    if (!params_.RingQ().Valid()) [[unlikely]]
      stopEmpty();
  }

  // A new encryptor whose uniform samplers over Q and P both draw from prng (the keyed
  // stream of a compressed evaluation key); everything else shared.
  Encryptor withKeyedUniformSampling(std::shared_ptr<sampling::PRNG> prng) const;

  // Ring degree checks of the two key kinds.
  Error checkSk(const SecretKey& sk) const;
  Error checkPk(const PublicKey& pk) const;
  // Checks and installs key; the error of the check or of an unknown kind (true).
  struct keyError {
    Error err;
    bool wrongKind = false;
  };
  keyError setKey(std::shared_ptr<const rlwe::EncryptionKey> key);

  // Rows 0..levelQ (and 0..levelP) of c1 hold a in the NTT domain; writes c0 = -a·s + e
  // and leaves both in the domain of md.
  void encryptZeroSkFromC1QP(int levelQ, int levelP, const MetaData& md, ring::Poly& c0Q, ring::Poly& c0P,
                             ring::Poly& c1Q, ring::Poly& c1P) const;
  Error encryptZeroSk(Element<ring::Poly>& ct) const;
  Error encryptZeroSk(Element<ringqp::Poly>& ct) const;
  Error encryptZeroPk(Element<ring::Poly>& ct) const;
  Error encryptZeroPk(Element<ringqp::Poly>& ct) const;
  Error encryptZeroPkNoP(Element<ring::Poly>& ct) const;
  // The pair-ring steps of public-key encryption at (levelQ, levelP), ending in
  // coefficient form over Q·P.
  void encryptZeroPkQP(int levelQ, int levelP, ring::Poly& c0Q, ring::Poly& c0P, ring::Poly& c1Q,
                       ring::Poly& c1P) const;

  // Samplers of one distribution viewed at every Q level (index = level), made once.
  using samplerLevels = std::vector<std::shared_ptr<ring::Sampler>>;
  // xe or xs viewed at level; a level outside the ring stops the program.
  ring::Sampler& sampler(const samplerLevels& s, int level) const;

  Parameters params_;  // its ring Q is invalid once moved from
  std::shared_ptr<const rlwe::EncryptionKey> encKey_;
  const SecretKey* sk_ = nullptr;  // encKey_ seen as a secret key, or null
  const PublicKey* pk_ = nullptr;  // encKey_ seen as a public key, or null
  std::shared_ptr<sampling::PRNG> prng_;
  std::shared_ptr<const samplerLevels> xeSampler_;
  std::shared_ptr<const samplerLevels> xsSampler_;
  std::shared_ptr<const ring::BasisExtender> basisextender_;  // null without P
  ringqp::UniformSampler uniformSampler_;
  ringqp::Ring ringQP_;
  BufferPool pool_;

 private:
  [[noreturn]] void stopEmpty() const;
  // The text of that stop, which names the object: each encryptor built on this one
  // gives its own.
  virtual const char* emptyText() const;
};

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::Encryptor> {
  static constexpr std::string_view value = "rlwe.Encryptor";
};
}  // namespace lattice
