// Evaluator: blind rotation by automorphisms. Given an LWE ciphertext of phase
// b + Σ a_i·s_i (modulus-switched to 2N, N the blind-rotation degree) and a test
// polynomial F, it yields an RLWE encryption of F·X^(b + Σ a_i·s_i) under the
// blind-rotation key, whose constant coefficient is the test function at that phase.
//
// The mask entries are sorted by their discrete logarithm ±5^k modulo 2N; each set is
// multiplied in by external products with the keys' RGSW encryptions of X^(s_i), and the
// automorphisms X -> X^(5^v) between sets are owed and merged, applied at the next
// non-empty set, after ten powers, or at the end of a pass. That keeps it at one external
// product per LWE coefficient and at most N + 1 automorphisms per rotation, with Galois
// keys for 5^1..5^10 and 2N - 5 only.
//
// It is an RGSW evaluator (external products, automorphisms and every RLWE evaluator
// operation are its own); each rotation rebinds that part to the rotation's Galois keys,
// and it stays bound after the call. An evaluator holds mutable scratch (accumulator,
// rows modulo 2N, the bound evaluator, the rotation's keys resolved by reference) and
// serves one thread at a time; keys and test polynomials are only read and may be shared
// by any number of evaluators. A moved-from evaluator is empty: each of its operations,
// the RGSW and RLWE ones among them, stops the program with "cannot evaluate: the
// blindrot.Evaluator is empty (moved from): it has no parameters".
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lattice/core/rgsw/blindrot/keys.h"
#include "lattice/core/rgsw/evaluator.h"
#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/rings.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace lattice::blindrot {

class Evaluator;

// An evaluator over the blind-rotation parameters paramsBR (its RGSW part without keys)
// for LWE ciphertexts over paramsLWE. Empty parameters stop the program: the ring's text
// for paramsBR, "cannot NewEvaluator: the LWE parameters are empty (default or moved
// from): they have no rings" for paramsLWE.
Evaluator NewEvaluator(const rlwe::ParameterProvider& paramsBR, const rlwe::ParameterProvider& paramsLWE);

class Evaluator : public rgsw::Evaluator {
 public:
  // For every slot index k in [0, N_LWE) of testPolyWithSlotIndex, in ascending order,
  // the rotation of its test polynomial (over the blind-rotation ring, NTT form; null
  // entries and other indices are ignored) by the phase of coefficient k of ct, a
  // degree-one ciphertext over the LWE ring in coefficient or NTT form. Results are new
  // ciphertexts over the blind-rotation ring, in NTT form unless the parameters' NTT flag
  // is off. Errors: that of fetching key 0, unchanged; any error of the rotation as
  // "BlindRotateCore: %s". Level misuse stops the program with the ring messages.
  Result<std::map<int, rlwe::Ciphertext>> Evaluate(const rlwe::Ciphertext& ct,
                                                   const std::map<int, const ring::Poly*>& testPolyWithSlotIndex,
                                                   const BlindRotationEvaluationKeySet& BRK);

  // Rotates acc (NTT form) in place by X^(Σ a_i·s_i); a holds N_LWE integers modulo 2N,
  // each odd or 0 (0 is multiplied in as if it were 1), in [0, 2N): entries are not reduced.
  // The key set's errors and those of the automorphisms come back unchanged, leaving acc
  // partly rotated. Before anything changes, the program stops on an entry of 2N or more
  // ("cannot BlindRotateCore: a[%d] = %d is outside [0, 2N) = [0, %d)"), on an even
  // non-zero entry, and on a mask of any other length ("cannot BlindRotateCore: the mask
  // holds %d entries, not N_LWE = %d").
  Error BlindRotateCore(std::span<const uint64_t> a, rlwe::Ciphertext& acc, const BlindRotationEvaluationKeySet& BRK);

  const rlwe::Parameters& ParamsBR() const {
    checkNotEmpty();
    return paramsBR_;
  }
  const rlwe::Parameters& ParamsLWE() const {
    checkNotEmpty();
    return paramsLWE_;
  }

 private:
  friend Evaluator NewEvaluator(const rlwe::ParameterProvider& paramsBR, const rlwe::ParameterProvider& paramsLWE);

  Evaluator(rgsw::Evaluator eval, const rlwe::Parameters& paramsBR, const rlwe::Parameters& paramsLWE);

  const char* emptyText() const override;

  // Sorts the mask indices into discreteLogSets_ by discrete logarithm.
  void getDiscreteLogSets(std::span<const uint64_t> a);
  // The set of discrete-log key k (±j for |j| < N/2, 2N for the negative unit).
  std::vector<int>& discreteLogSet(int64_t k);
  // One step of a pass: multiplies in the set of key k after the v owed powers, then owes
  // one more power, applied at once when ten are owed or k = 1. Returns the new count.
  Result<int> evaluateFromDiscreteLogSets(int64_t k, int v, rlwe::Ciphertext& acc,
                                          const BlindRotationEvaluationKeySet& BRK);
  // Applies the owed powers of a set about to be multiplied in, then the set's keys.
  Error multiplyInSet(std::vector<int>& set, int v, rlwe::Ciphertext& acc, const BlindRotationEvaluationKeySet& BRK);
  // acc -> acc(X^galEls_[slot]) in place, by BRK's prepared Galois key of that element
  // when it has one.
  Error automorphism(rlwe::Ciphertext& acc, int slot, const BlindRotationEvaluationKeySet& BRK);
  // Resolves the rotation's prepared keys and the order it multiplies them in.
  void resolveKeys(size_t nLWE, const BlindRotationEvaluationKeySet& BRK);
  // Asks for the record of the key two after position at of order_, and returns the
  // next key (null at the end or without a prepared form), whose block the product at
  // position at asks for.
  const rgsw::PreparedCiphertext* prefetchAfter(size_t at) const;

  // The Galois elements of the rotation: slot v in [1, 10] is 5^v, slot 0 is 2N - 5.
  static constexpr int kGaloisSlots = 11;

  rlwe::Parameters paramsBR_;
  rlwe::Parameters paramsLWE_;
  // Rows 0 hold the body b and the mask a modulo 2N (LWE shape).
  ring::Poly poolMod2N_[2];
  // Degree one over the blind-rotation ring at its maximum level, marked NTT.
  rlwe::Ciphertext accumulator_;
  // 5^j -> j, 2N - 5^j -> -j (1 <= j < N/2), 1 -> 0, 2N - 1 -> 2N.
  std::unordered_map<uint64_t, int64_t> galoisGenDiscreteLog_;

  // Scratch kept between calls so that the sets and the monomial are not reallocated:
  // set j + N/2 - 1 for |j| < N/2, set N - 1 for the negative unit.
  std::vector<std::vector<int>> discreteLogSets_;
  ring::Poly monomial_;
  // Index table of X -> X^(2N-5) for the accumulator's first polynomial.
  std::vector<uint64_t> indexNeg5_;
  uint64_t galEls_[kGaloisSlots] = {};
  // Resolved at the start of every rotation, valid during it: the prepared key of every
  // LWE coefficient and of every Galois slot that the key set lends by reference (null
  // elsewhere: the rotation then asks its shared accessors), and the coefficients in the
  // order their keys are multiplied in, with the next position.
  std::vector<const rgsw::PreparedCiphertext*> preparedKeys_;
  const rlwe::PreparedGaloisKey* preparedGalois_[kGaloisSlots] = {};
  std::vector<int> order_;
  size_t position_ = 0;
  // Coefficient form of the LWE ciphertext when it does not fit the accumulator's rows
  // (an LWE degree above N or more LWE levels); empty otherwise.
  rlwe::Ciphertext ctLWE_;
};

// The discrete-log map of generator g modulo 2N; N <= 0 stops the program with
// "invalid N: N=%d should be greater than zero".
std::unordered_map<uint64_t, int64_t> getGaloisElementInverseMap(uint64_t g, int N);

// Writes to polOut the coefficients i < N_LWE of polIn (rows 0..level of ringQLWE), each
// as DivRound(c·2N, Q_level) mod 2N with c its reconstruction in [0, Q_level); makeOdd
// sets the lowest bit of an even non-zero result. polOut may be row 0 of polIn. A level
// outside the ring stops the program with the ring messages.
void modSwitchRLWETo2NLvl(const ring::Ring& ringQLWE, int NBR, int level, const ring::Poly& polIn,
                          std::span<uint64_t> polOut, bool makeOdd);

}  // namespace lattice::blindrot

namespace lattice {
template <>
struct TypeNameOf<blindrot::Evaluator> {
  static constexpr std::string_view value = "blindrot.Evaluator";
};
}  // namespace lattice
