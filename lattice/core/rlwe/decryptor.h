// Decryptor: turns a ciphertext of any degree back into a plaintext with the secret key,
// evaluating c0 + c1·s + ... + c_d·s^d by Horner's rule in the NTT domain.
//
// The decryptor holds a copy of the parameters, their ring Q (shared, read-only), a pool
// of N-word rows of its own and a shared reference to the key, which it never writes.
// The pool is concurrency-safe, so one decryptor may decrypt into different plaintexts
// from several threads at once. A moved-from decryptor (and a copy of one) is empty: each
// of its operations stops the program with "cannot decrypt: the rlwe.Decryptor is empty
// (moved from): it has no parameters and no secret key".
#pragma once

#include <memory>
#include <string_view>

#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/core/rlwe/keys.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/plaintext.h"
#include "lattice/ring/buffer_pool.h"
#include "lattice/ring/rings.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

class Decryptor final : public ParameterProvider {
 public:
  const Parameters& GetRLWEParameters() const override {
    checkNotEmpty();
    return params_;
  }

  // pt = c0 + c1·s + ... + c_d·s^d at the smaller of the two levels, in ct's domain
  // (NTT form when ct is), with pt resized to degree 0 at that level and pt's metadata a
  // copy of ct's. ct needs metadata and pt at least one polynomial; a level outside the
  // ring stops the program with the ring's level messages.
  void Decrypt(const Ciphertext& ct, Plaintext& pt) const;

 private:
  friend Decryptor NewDecryptor(const ParameterProvider& params, std::shared_ptr<const SecretKey> sk);
  Decryptor(Parameters params, std::shared_ptr<const SecretKey> sk);

  // The entry check of every operation.
  void checkNotEmpty() const {
    if (!sk_) [[unlikely]]
      stopEmpty();
  }
  [[noreturn]] static void stopEmpty();

  Parameters params_;
  ring::Ring ringQ_;
  std::shared_ptr<ring::BufferPool> poolQ_;
  std::shared_ptr<const SecretKey> sk_;
};

// The key's Q part (NTT and Montgomery form) must have rows of 2^LogN coefficients
// (a key without rows counts as 0): otherwise the program stops with "cannot
// NewDecryptor: secret_key ring degree does not match parameters ring degree".
Decryptor NewDecryptor(const ParameterProvider& params, std::shared_ptr<const SecretKey> sk);

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::Decryptor> {
  static constexpr std::string_view value = "rlwe.Decryptor";
};
}  // namespace lattice
