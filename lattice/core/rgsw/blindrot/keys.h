// Blind-rotation key material: one RGSW encryption of X^(s_i) per coefficient s_i of the
// LWE secret, and the Galois keys of the automorphisms X -> X^(5^k), k = 1..10, and
// X -> X^(2N-5) of the blind-rotation ring (N its degree). Rotation applies automorphisms
// in windows of at most ten generator powers, so these eleven keys serve every rotation.
//
// Keys are generated once, never changed afterwards and shared read-only by any number
// of evaluators and threads; the sets hold shared references, not copies.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lattice/core/rgsw/ciphertext.h"
#include "lattice/core/rgsw/prepared_ciphertext.h"
#include "lattice/core/rlwe/evaluation_key.h"
#include "lattice/core/rlwe/evaluation_key_set.h"
#include "lattice/core/rlwe/galois_key.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/prepared_galois_key.h"
#include "lattice/core/rlwe/secret_key.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace lattice::blindrot {

// Where blind rotation reads its keys. Errors of an implementation are handed back to
// the caller of the rotation.
class BlindRotationEvaluationKeySet {
 public:
  virtual ~BlindRotationEvaluationKeySet() = default;
  // The RGSW encryption of X^(s_i) for LWE secret coefficient i.
  virtual Result<std::shared_ptr<const rgsw::Ciphertext>> GetBlindRotationKey(int i) const = 0;
  // The Galois keys of the rotation.
  virtual Result<std::shared_ptr<const rlwe::EvaluationKeySet>> GetEvaluationKeySet() const = 0;
  // The prepared form of key i, which the rotation multiplies by instead when there is
  // one; null (the default) when the set keeps none.
  virtual std::shared_ptr<const rgsw::PreparedCiphertext> GetPreparedBlindRotationKey(int i) const;
  // The prepared Galois key of galEl, which the rotation's automorphisms use instead of
  // the evaluation key set's when there is one; null (the default) when the set keeps none.
  virtual std::shared_ptr<const rlwe::PreparedGaloisKey> GetPreparedAutomorphismKey(uint64_t galEl) const;
  // The same keys as the two above without a reference: valid while the set lives and
  // is not changed, for a caller that resolves them once per rotation. Null (the default)
  // when the set cannot lend them so; the caller then asks the shared accessors.
  virtual const rgsw::PreparedCiphertext* PreparedBlindRotationKeyRef(int i) const;
  virtual const rlwe::PreparedGaloisKey* PreparedAutomorphismKeyRef(uint64_t galEl) const;
};

// The in-memory key set: a plain record that never returns an error. Beside the keys it
// keeps their prepared forms, which the rotation streams: separate values made by
// Prepare from the keys as they are then (the byte form is that of the keys alone).
class MemBlindRotationEvaluationKeySet final : public BlindRotationEvaluationKeySet {
 public:
  // One per LWE secret coefficient, in coefficient order.
  std::vector<std::shared_ptr<rgsw::Ciphertext>> BlindRotationKeys;
  // The keys of 5^1, ..., 5^10 mod 2N and of 2N - 5, in that order.
  std::vector<std::shared_ptr<rlwe::GaloisKey>> AutomorphismKeys;
  // The prepared forms of BlindRotationKeys and AutomorphismKeys, index for index, or
  // empty (the rotation then reads the keys).
  std::vector<std::shared_ptr<const rgsw::PreparedCiphertext>> PreparedBlindRotationKeys;
  std::vector<std::shared_ptr<const rlwe::PreparedGaloisKey>> PreparedAutomorphismKeys;

  // Makes both prepared lists anew from the current keys. GenEvaluationKeyNew calls it
  // with the modulus q of the keys' ring, which lets the prepared forms fold their keys (a
  // product then transforms one digit fewer per polynomial); 0 when q is not known. A set
  // filled by hand or read from bytes calls it before use (once the keys are final: a
  // later change of the keys is not seen by the prepared forms).
  void Prepare(uint64_t q = 0);

  // BlindRotationKeys[i]; an index outside [0, N_LWE) stops the program.
  Result<std::shared_ptr<const rgsw::Ciphertext>> GetBlindRotationKey(int i) const override;
  // A new RLWE set without relinearization key filing every automorphism key under its
  // Galois element (a later key with the same element replaces an earlier one); it
  // refers to the same key objects. Built anew on every call.
  Result<std::shared_ptr<const rlwe::EvaluationKeySet>> GetEvaluationKeySet() const override;
  // PreparedBlindRotationKeys[i] when the list is full, null otherwise.
  std::shared_ptr<const rgsw::PreparedCiphertext> GetPreparedBlindRotationKey(int i) const override;
  // The last prepared automorphism key of galEl (as the evaluation key set files them),
  // null when there is none.
  std::shared_ptr<const rlwe::PreparedGaloisKey> GetPreparedAutomorphismKey(uint64_t galEl) const override;
  // The objects the two above return, not shared.
  const rgsw::PreparedCiphertext* PreparedBlindRotationKeyRef(int i) const override;
  const rlwe::PreparedGaloisKey* PreparedAutomorphismKeyRef(uint64_t galEl) const override;
};

// The blind-rotation keys of skLWE (over paramsLWE) under skBR (over paramsBR): an RGSW
// encryption of X^(s_i) for every LWE coefficient s_i, at the levels and base-two width
// resolved from evkParams (only the first counts), and the eleven Galois keys at the same
// settings, not compressed, and their prepared forms. Failures stop the program (a base-two width outside [0, 63]
// with "cannot GenEvaluationKeyNew: BaseTwoDecomposition <w> is outside [0, 63]", an encryption error with its text,
// an LWE ring without modulus with "level cannot be larger than max level", a key without rows with "cannot
// GenEvaluationKeyNew: the blind-rotation key (or LWE key) has no rows (a default or moved-from SecretKey)").
MemBlindRotationEvaluationKeySet GenEvaluationKeyNew(const rlwe::ParameterProvider& paramsBR,
                                                     const rlwe::SecretKey& skBR,
                                                     const rlwe::ParameterProvider& paramsLWE,
                                                     const rlwe::SecretKey& skLWE,
                                                     std::span<const rlwe::EvaluationKeyParameters> evkParams = {});

}  // namespace lattice::blindrot

namespace lattice {
template <>
struct TypeNameOf<blindrot::MemBlindRotationEvaluationKeySet> {
  static constexpr std::string_view value = "blindrot.MemBlindRotationEvaluationKeySet";
};
}  // namespace lattice
