// BitwiseEvaluator: circuits of bootstrapped gates on encrypted unsigned integers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "fhe/bit_ciphertext.h"
#include "fhe/bootstrap_key.h"
#include "fhe/ciphertext.h"
#include "fhe/evaluator.h"
#include "fhe/parameters.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace fhe {

class BitwiseEvaluator;

// The root of the error an operation stopped by its flag returns: "evaluation stopped".
const lattice::Error& ErrStopped();

// An integer evaluator with a gate evaluator of its own, made from params and bsk (as
// NewEvaluator makes it: empty parameters stop the program).
BitwiseEvaluator NewBitwiseEvaluator(const Parameters& params, std::shared_ptr<const BootstrapKey> bsk);

// Serves one thread at a time (its gate evaluator does). Each operation returns its
// result or the first gate error, wrapped as the circuit's step names it; no partial
// result is returned. Cost, in bootstraps, for n bits: Add 5n - 3, Sub 7n - 5, Eq
// 2n - 1, Lt 5n - 3; NOT and the trivial carry are free.
//
// A move takes the gate evaluator along and leaves the source empty: its operations
// return "cannot evaluate: the BitwiseEvaluator is empty (moved from): ...", and Not
// stops the program with that text.
class BitwiseEvaluator {
 public:
  // Around a gate evaluator the caller lends (a pool's, for one request); it must
  // outlive this evaluator. Empty parameters stop the program.
  BitwiseEvaluator(const Parameters& params, Evaluator& borrowed);
  BitwiseEvaluator(BitwiseEvaluator&& other);
  BitwiseEvaluator& operator=(BitwiseEvaluator&& other);

  // Errors before any gate: "type mismatch: %s vs %s", then "bit count mismatch: %d vs
  // %d", then operands without bits. a + b mod 2^n with a's type.
  lattice::Result<BitCiphertext> Add(const BitCiphertext& a, const BitCiphertext& b);
  // a + c mod 2^n, with a's width and type; bit 0 is a's own object when c is even.
  lattice::Result<BitCiphertext> ScalarAdd(const BitCiphertext& a, uint64_t c);
  // a - b mod 2^n: Add(a, Not(b)) + 1, after the type check.
  lattice::Result<BitCiphertext> Sub(const BitCiphertext& a, const BitCiphertext& b);
  // Widths are compared ("bit count mismatch"), types are not.
  lattice::Result<Ciphertext> Eq(const BitCiphertext& a, const BitCiphertext& b);
  lattice::Result<Ciphertext> Lt(const BitCiphertext& a, const BitCiphertext& b);
  // Every bit negated, without bootstrap.
  BitCiphertext Not(const BitCiphertext& a) const;
  // (sum, carry): 2 and 5 bootstraps.
  lattice::Result<std::pair<Ciphertext, Ciphertext>> HalfAdder(const Ciphertext& a, const Ciphertext& b);
  lattice::Result<std::pair<Ciphertext, Ciphertext>> FullAdder(const Ciphertext& a, const Ciphertext& b,
                                                               const Ciphertext& cin);

  // Stops every operation at its next gate once *stop is true: the operation then
  // returns ErrStopped (wrapped as its circuit step names it) and its result is not
  // formed. Checked between gates, once per bootstrap; null (the default) never stops.
  // stop must outlive its use here; the evaluator stays usable once the flag is clear.
  void StopWhen(const std::atomic<bool>* stop) { stop_ = stop; }

  // Bootstraps run by this evaluator so far: what every operation costs.
  int64_t Bootstraps() const { return bootstraps_; }
  const Parameters& Params() const { return params_; }

 private:
  friend BitwiseEvaluator NewBitwiseEvaluator(const Parameters& params, std::shared_ptr<const BootstrapKey> bsk);
  friend struct CipherGates;
  BitwiseEvaluator(const Parameters& params, std::unique_ptr<Evaluator> own);

  // A noiseless encryption of bit: the plaintext as polynomial 0, zero as polynomial 1.
  Ciphertext encryptBit(bool bit) const;
  // The error of every operation of an empty (moved-from) evaluator, or none.
  lattice::Error empty() const;

  Parameters params_;
  std::unique_ptr<Evaluator> own_;  // when the evaluator made its gate evaluator
  Evaluator* eval_;  // null once moved from
  const std::atomic<bool>* stop_ = nullptr;
  int64_t bootstraps_ = 0;
};

}  // namespace fhe

namespace lattice {
template <>
struct TypeNameOf<fhe::BitwiseEvaluator> {
  static constexpr std::string_view value = "fhe.BitwiseEvaluator";
};
}  // namespace lattice
