/*
 * Keeps the blind-rotation keys in memory: one RGSW encryption of X^{s_i} per LWE secret
 * coefficient, plus Galois keys for eleven elements, with optional prepared forms of both that
 * Prepare rebuilds. The base class returns null for every prepared-key lookup. The in-memory set
 * returns a prepared blind-rotation key only while its prepared list matches the raw list in
 * length, and finds a prepared Galois key by element, searching from the back. GenEvaluationKeyNew
 * reads the LWE secret in centred form, caches one transformed monomial per distinct value,
 * encrypts each one under the rotation secret, generates the Galois keys, and prepares everything
 * at the first modulus.
 */
#include "lattice/core/rgsw/blindrot/keys.h"

#include <gmpxx.h>

#include <map>
#include <utility>

#include "lattice/core/rgsw/encryptor.h"
#include "lattice/core/rlwe/key_generator.h"
#include "lattice/core/rlwe/plaintext.h"
#include "lattice/ring/rings.h"
#include "lattice/utils/structs/row_arena.h"

namespace lattice::blindrot {

namespace {

// The entry of prepared key i, null when the list is not full or i is outside it.
const std::shared_ptr<const rgsw::PreparedCiphertext>* preparedKeyAt(const MemBlindRotationEvaluationKeySet& set,
                                                                     int i) {
  // A prepared list of any other length than the raw list, including a cleared one, makes every
  // index return null.
  if (set.PreparedBlindRotationKeys.size() != set.BlindRotationKeys.size() || i < 0 ||
      static_cast<size_t>(i) >= set.PreparedBlindRotationKeys.size()) {
    return nullptr;
  }
  return &set.PreparedBlindRotationKeys[static_cast<size_t>(i)];
}

// The last entry of a prepared Galois key of galEl, null when there is none.
const std::shared_ptr<const rlwe::PreparedGaloisKey>* preparedGaloisKeyOf(const MemBlindRotationEvaluationKeySet& set,
                                                                          uint64_t galEl) {
  // Searches from the back, so when several keys share an element the last one is found. Null
  // entries are skipped.
  for (auto it = set.PreparedAutomorphismKeys.rbegin(); it != set.PreparedAutomorphismKeys.rend(); ++it) {
    if (*it && (*it)->GaloisElement() == galEl) return &*it;
  }
  return nullptr;
}

}  // namespace

Result<std::shared_ptr<const rgsw::Ciphertext>> MemBlindRotationEvaluationKeySet::GetBlindRotationKey(int i) const {
  if (i < 0 || static_cast<size_t>(i) >= BlindRotationKeys.size()) {
    // An index out of range stops the program instead of returning an error value.
    Panicf("GetBlindRotationKey: index %d is outside [0, %zu)", i, BlindRotationKeys.size());
  }
  // Shares ownership with the stored key, seen through a const pointer.
  return std::shared_ptr<const rgsw::Ciphertext>(BlindRotationKeys[static_cast<size_t>(i)]);
}

Result<std::shared_ptr<const rlwe::EvaluationKeySet>> MemBlindRotationEvaluationKeySet::GetEvaluationKeySet() const {
  // Builds a new set on every call, with no relinearisation key and with the stored automorphism
  // keys.
  return std::make_shared<const rlwe::MemEvaluationKeySet>(rlwe::NewMemEvaluationKeySet(nullptr, AutomorphismKeys));
}

// Base-class defaults: with no prepared keys, each of these lookups returns null.
std::shared_ptr<const rgsw::PreparedCiphertext> BlindRotationEvaluationKeySet::GetPreparedBlindRotationKey(int) const {
  return nullptr;
}

std::shared_ptr<const rlwe::PreparedGaloisKey> BlindRotationEvaluationKeySet::GetPreparedAutomorphismKey(
    uint64_t) const {
  return nullptr;
}

const rgsw::PreparedCiphertext* BlindRotationEvaluationKeySet::PreparedBlindRotationKeyRef(int) const {
  return nullptr;
}

const rlwe::PreparedGaloisKey* BlindRotationEvaluationKeySet::PreparedAutomorphismKeyRef(uint64_t) const {
  return nullptr;
}

void MemBlindRotationEvaluationKeySet::Prepare(uint64_t q) {
  // Clears both lists first, so prepared keys from an earlier modulus never sit beside new ones.
  PreparedBlindRotationKeys.clear();
  PreparedAutomorphismKeys.clear();
  std::vector<const rgsw::Ciphertext*> cts;
  cts.reserve(BlindRotationKeys.size());
  for (const auto& k : BlindRotationKeys) {
    // cts.size() equals the index of the null key, since one pointer is pushed for each earlier
    // key.
    if (!k) Panicf("cannot Prepare: blind-rotation key %zu is null", cts.size());
    cts.push_back(k.get());
  }
  PreparedBlindRotationKeys.reserve(cts.size());
  // All blind-rotation keys are prepared together at modulus q, then each result is moved into its
  // own shared pointer.
  for (rgsw::PreparedCiphertext& p : rgsw::PreparedCiphertext::FromAll(cts, q)) {
    PreparedBlindRotationKeys.push_back(std::make_shared<const rgsw::PreparedCiphertext>(std::move(p)));
  }
  PreparedAutomorphismKeys.reserve(AutomorphismKeys.size());
  for (const auto& k : AutomorphismKeys) {
    // The prepared list's size is the index of the null key, by the same counting as above.
    if (!k) Panicf("cannot Prepare: automorphism key %zu is null", PreparedAutomorphismKeys.size());
    PreparedAutomorphismKeys.push_back(std::make_shared<const rlwe::PreparedGaloisKey>(rlwe::PreparedGaloisKey::From(*k, q)));
  }
}

std::shared_ptr<const rgsw::PreparedCiphertext> MemBlindRotationEvaluationKeySet::GetPreparedBlindRotationKey(
    int i) const {
  const auto* p = preparedKeyAt(*this, i);
  // Returns a shared copy. The Ref variants return a raw pointer that stays valid only as long as
  // the prepared list is left unchanged.
  return p ? *p : nullptr;
}

std::shared_ptr<const rlwe::PreparedGaloisKey> MemBlindRotationEvaluationKeySet::GetPreparedAutomorphismKey(
    uint64_t galEl) const {
  const auto* p = preparedGaloisKeyOf(*this, galEl);
  return p ? *p : nullptr;
}

const rgsw::PreparedCiphertext* MemBlindRotationEvaluationKeySet::PreparedBlindRotationKeyRef(int i) const {
  const auto* p = preparedKeyAt(*this, i);
  return p ? p->get() : nullptr;
}

const rlwe::PreparedGaloisKey* MemBlindRotationEvaluationKeySet::PreparedAutomorphismKeyRef(uint64_t galEl) const {
  const auto* p = preparedGaloisKeyOf(*this, galEl);
  return p ? p->get() : nullptr;
}

MemBlindRotationEvaluationKeySet GenEvaluationKeyNew(const rlwe::ParameterProvider& paramsBR,
                                                     const rlwe::SecretKey& skBR,
                                                     const rlwe::ParameterProvider& paramsLWE,
                                                     const rlwe::SecretKey& skLWE,
                                                     std::span<const rlwe::EvaluationKeyParameters> evkParams) {
  // Both secrets are checked before any work starts.
  rlwe::checkKeyRows("GenEvaluationKeyNew", "blind-rotation key", skBR);
  rlwe::checkKeyRows("GenEvaluationKeyNew", "LWE key", skLWE);
  const rlwe::Parameters& pBR = paramsBR.GetRLWEParameters();
  const rlwe::Parameters& pLWE = paramsLWE.GetRLWEParameters();
  // The levels and the decomposition width are resolved against the rotation parameters.
  const rlwe::ResolvedEvaluationKeyParameters resolved = rlwe::ResolveEvaluationKeyParameters(pBR, evkParams);
  const int levelQ = resolved.LevelQ;
  const int levelP = resolved.LevelP;
  const int width = resolved.BaseTwoDecomposition;
  rlwe::checkBaseTwoDecomposition("GenEvaluationKeyNew", width);

  // The LWE secret's coefficients, centred (in practice -1, 0 or 1).
  const ring::Ring ringQLWE = pLWE.RingQ().AtLevel(0);
  // The secret is copied, taken out of NTT form and out of Montgomery form, then read as centred
  // big integers.
  ring::Poly skLWECoeffs = skLWE.Value.Q.CopyNew();
  ringQLWE.INTT(skLWECoeffs, skLWECoeffs);
  ringQLWE.IMForm(skLWECoeffs, skLWECoeffs);
  std::vector<mpz_class> s(static_cast<size_t>(ringQLWE.N()));
  ringQLWE.PolyToBigintCentered(skLWECoeffs, 1, s);

  // The encryptor only lives within this call, so it may refer to skBR without owning it.
  const rgsw::Encryptor enc =
      rgsw::NewEncryptor(paramsBR, std::shared_ptr<const rlwe::EncryptionKey>(std::shared_ptr<void>(), &skBR));

  MemBlindRotationEvaluationKeySet keys;
  keys.BlindRotationKeys.reserve(s.size());
  // The keys' rows (some sixteen thousand at the gate shape) share a few large blocks:
  // made together, they would otherwise cost two page faults and an allocation each.
  structs::RowArena rows;

  // One transformed plaintext per distinct secret value (three for a ternary key).
  const ring::Ring& ringQBR = pBR.RingQ();
  std::map<int64_t, rlwe::Plaintext> plaintexts;
  for (const mpz_class& si : s) {
    // Each value must fit in int64_t, because the monomial exponent and the cache key are 64-bit.
    if (!si.fits_slong_p()) Panicf("GenEvaluationKeyNew: secret coefficient does not fit 64 bits");
    const int64_t v = si.get_si();
    auto it = plaintexts.find(v);
    if (it == plaintexts.end()) {
      rlwe::Plaintext pt = rlwe::NewPlaintext(pBR);
      // The monomial X^v for this coefficient's value v, which may be negative.
      pt.Value() = ringQBR.NewMonomialXi(v);
      // The flags describe the state after the NTT below: NTT form, not Montgomery form.
      pt.MetaData->IsNTT = true;
      pt.MetaData->IsMontgomery = false;
      ringQBR.NTT(pt.Value(), pt.Value());
      it = plaintexts.emplace(v, std::move(pt)).first;
    }
    std::shared_ptr<rgsw::Ciphertext> ct;
    {
      // Only the ciphertext's allocation happens inside the scope; the encryption runs after the
      // scope has closed.
      structs::RowArena::Scope scope(rows);
      ct = std::make_shared<rgsw::Ciphertext>(rgsw::NewCiphertext(pBR, levelQ, levelP, width));
    }
    // An encryption failure stops the program with the encryptor's message.
    if (Error err = enc.Encrypt(it->second, *ct)) Panicf("%s", err.Message().c_str());
    keys.BlindRotationKeys.push_back(std::move(ct));
  }

  const rlwe::KeyGenerator kgen = rlwe::NewKeyGenerator(pBR);
  std::vector<uint64_t> galEls;
  galEls.reserve(11);
  // The Galois elements for exponents 1 through 10, followed by the element NthRoot() - 5, which
  // the tests read as 2N - 5: eleven keys in total.
  for (int64_t k = 1; k <= 10; ++k) galEls.push_back(pBR.GaloisElement(k));
  galEls.push_back(ringQBR.NthRoot() - 5);

  rlwe::EvaluationKeyParameters galParams;
  galParams.LevelQ = levelQ;
  galParams.LevelP = levelP;
  galParams.BaseTwoDecomposition = width;
  // The Galois keys are stored uncompressed, at the same levels and width as the RGSW keys.
  galParams.Compressed = false;
  keys.AutomorphismKeys = kgen.GenGaloisKeysNew(galEls, skBR, std::span<const rlwe::EvaluationKeyParameters>(&galParams, 1));
  // Keys are packed (and folded) at level 0 only, whose modulus is the first.
  keys.Prepare(ringQBR.SubRings()[0]->Modulus);
  return keys;
}

}  // namespace lattice::blindrot
