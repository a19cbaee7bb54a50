// Encryptor: RGSW encryptions of plaintexts and of zero. It is an RLWE encryptor (every
// RLWE operation, GetRLWEParameters and the plain RLWE Encrypt and EncryptZero among them,
// is its own) with one more pair-ring pool for the plaintext it brings into NTT and
// Montgomery form.
//
// An RGSW ciphertext is filled entry by entry with independent RLWE encryptions of zero
// (in NTT and Montgomery form, written in place into the entries' polynomials), then the
// plaintext times the gadget vector is added to polynomial 0 of Value[0] and polynomial 1
// of Value[1]. Like the RLWE encryptor it may serve several threads at once, each writing
// its own ciphertexts. A moved-from encryptor is empty: each of its operations, the RLWE
// ones among them, stops the program with "cannot encrypt: the rgsw.Encryptor is empty
// (moved from): it has no parameters".
#pragma once

#include <memory>
#include <string_view>

#include "lattice/core/rgsw/ciphertext.h"
#include "lattice/core/rlwe/buffer_pool.h"
#include "lattice/core/rlwe/element.h"
#include "lattice/core/rlwe/encryption_key.h"
#include "lattice/core/rlwe/encryptor.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/plaintext.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/ringqp/poly.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace lattice::rgsw {

class Encryptor;

// An encryptor over rlwe::NewEncryptor (params, key) and a new pool over the pair ring of
// the parameters. Construction failures stop the program as the RLWE encryptor's do.
// Argument lookup also finds rlwe::NewEncryptor for rlwe arguments: write
// rgsw::NewEncryptor.
Encryptor NewEncryptor(const rlwe::ParameterProvider& params, std::shared_ptr<const rlwe::EncryptionKey> key = nullptr);

class Encryptor : public rlwe::Encryptor {
 public:
  // The RLWE operands keep the RLWE encryptor's behaviour.
  using rlwe::Encryptor::Encrypt;
  using rlwe::Encryptor::EncryptZero;

  Encryptor(rlwe::Encryptor enc, rlwe::BufferPool pool) : rlwe::Encryptor(std::move(enc)), rgswPool_(std::move(pool)) {}

  // ct = EncryptZero, then pt (null: nothing, an encryption of zero) times the gadget
  // vector added in. pt is taken to NTT and Montgomery form as its metadata says (no
  // metadata: coefficient form) and needs LevelQ + 1 rows. The error of the encryption of
  // zero comes back unchanged; a ciphertext level outside the ring stops the program with
  // the ring's level messages.
  Error Encrypt(const rlwe::Plaintext* pt, Ciphertext& ct) const;
  Error Encrypt(const rlwe::Plaintext& pt, Ciphertext& ct) const { return Encrypt(&pt, ct); }

  // Every entry [i][j] of Value[0], then of Value[1], row by row and digit by digit,
  // receives an independent encryption of zero in NTT and Montgomery form: over Q·P when
  // the ciphertext has a P part, over the Q parts alone otherwise (P parts untouched). The
  // first error is returned unchanged; entries filled before it keep their new content.
  Error EncryptZero(Ciphertext& ct) const;

 private:
  const char* emptyText() const override;

  rlwe::BufferPool rgswPool_;
};

}  // namespace lattice::rgsw

namespace lattice {
template <>
struct TypeNameOf<rgsw::Encryptor> {
  static constexpr std::string_view value = "rgsw.Encryptor";
};
}  // namespace lattice
