// Evaluator: boolean gates on encrypted bits. Every gate but NOT adds its inputs
// (doubling the sum for XOR and XNOR) and bootstraps the sum: one blind rotation of the
// gate's test polynomial by the sum's phase gives a fresh encryption of the output bit,
// with the noise of a fresh bootstrap whatever the inputs' noise was.
#pragma once

#include <map>
#include <memory>
#include <string_view>

#include "fhe/bootstrap_key.h"
#include "fhe/ciphertext.h"
#include "fhe/parameters.h"
#include "lattice/core/rgsw/blindrot/evaluator.h"
#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/rings.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace fhe {

class Evaluator;

// A gate evaluator over params with the bootstrap key bsk, of which it keeps a shared
// reference. Its blind-rotation evaluator is made for it. A key that lacks the test
// polynomials its byte form leaves out (one read back from bytes) gets them built from
// params, in a copy of the key that the evaluator holds instead.
//
// The key is checked against params first: every test polynomial one row per modulus of
// the blind-rotation ring, of NBR words each below its modulus; a key set held in memory
// with one RGSW key per LWE coefficient, and RGSW and Galois keys of the ring and of the
// shape key generation gives them, every word below its modulus (a Galois key that a
// rotation needs and does not find is that rotation's error), and prepared forms of those
// keys made for the ring's degree and, where folded, for its modulus: that is how a key
// generated in memory over another blind-rotation modulus is refused. A refused key, a
// missing one too, gives an evaluator whose bootstrapped gates all return the refusal,
// which begins "invalid bootstrap key: "; it is also stored in *err when err is given.
// Nothing about the key stops the program; empty parameters (see Parameters) do. The
// check reads every word of the keys once: about as long as one gate.
//
// The byte form of a key carries no modulus, and a key read back from bytes is prepared
// without one: a key made over another blind-rotation modulus of the same degree and
// width, written and read back, is accepted, and its gates decrypt wrong without an
// error. Keep keys with the parameters they were made for.
Evaluator NewEvaluator(const Parameters& params, std::shared_ptr<const BootstrapKey> bsk,
                       lattice::Error* err = nullptr);

// The gates. Inputs are never changed; every result is a new ciphertext owned by the
// caller. Composite gates run their parts in the order written and return the first
// error unchanged. Errors: "bootstrap: %w" with the blind rotation's text,
// "bootstrap: no result for slot 0", and the refusal of the key. Inputs that are not
// degree-one ciphertexts of the LWE ring stop the program before any work, in every gate,
// NOT and the composite gates too: each needs two polynomials of one level of the ring
// with rows of its degree, and a metadata record marked NTT, as every bit the library
// makes has; a degree-2 ciphertext, a bit without metadata or one in coefficient form is
// refused even beside a fitting one. The check is of the shape, not of the words, so
// bytes from outside go through ValidateCiphertext first.
//
// An evaluator holds mutable scratch (the blind-rotation evaluator's accumulator, the
// gate's input sum) and serves one thread at a time; threads evaluating at once use
// evaluators of their own over one shared bootstrap key. Copies are independent
// evaluators over the same key. A moved-from evaluator is empty: its bootstrapped gates
// return "cannot evaluate: the Evaluator is empty (moved from): ...", and NOT stops the
// program with that text; Copy, which needs nothing of it, still copies.
class Evaluator {
 public:
  // Negation, exact and without bootstrap: NOT(NOT(a)) has a's polynomials.
  Ciphertext NOT(const Ciphertext& a) const;

  lattice::Result<Ciphertext> AND(const Ciphertext& a, const Ciphertext& b);
  lattice::Result<Ciphertext> OR(const Ciphertext& a, const Ciphertext& b);
  lattice::Result<Ciphertext> XOR(const Ciphertext& a, const Ciphertext& b);
  lattice::Result<Ciphertext> NAND(const Ciphertext& a, const Ciphertext& b);
  lattice::Result<Ciphertext> NOR(const Ciphertext& a, const Ciphertext& b);
  lattice::Result<Ciphertext> XNOR(const Ciphertext& a, const Ciphertext& b);
  // AND(NOT a, b), AND(a, NOT b), OR(NOT a, b), OR(a, NOT b): one bootstrap each.
  lattice::Result<Ciphertext> ANDNY(const Ciphertext& a, const Ciphertext& b);
  lattice::Result<Ciphertext> ANDYN(const Ciphertext& a, const Ciphertext& b);
  lattice::Result<Ciphertext> ORNY(const Ciphertext& a, const Ciphertext& b);
  lattice::Result<Ciphertext> ORYN(const Ciphertext& a, const Ciphertext& b);
  // OR(AND(s, t), AND(NOT s, f)): t when s is true, f otherwise; three bootstraps.
  lattice::Result<Ciphertext> MUX(const Ciphertext& s, const Ciphertext& t, const Ciphertext& f);
  // AND(AND(a, b), c), OR(OR(a, b), c) and their negations: two bootstraps each.
  lattice::Result<Ciphertext> AND3(const Ciphertext& a, const Ciphertext& b, const Ciphertext& c);
  lattice::Result<Ciphertext> OR3(const Ciphertext& a, const Ciphertext& b, const Ciphertext& c);
  lattice::Result<Ciphertext> NAND3(const Ciphertext& a, const Ciphertext& b, const Ciphertext& c);
  lattice::Result<Ciphertext> NOR3(const Ciphertext& a, const Ciphertext& b, const Ciphertext& c);
  // True when at least two inputs are: one bootstrap of a + b + c.
  lattice::Result<Ciphertext> MAJORITY(const Ciphertext& a, const Ciphertext& b, const Ciphertext& c);
  // The same bit with fresh noise: one bootstrap of a.
  lattice::Result<Ciphertext> Refresh(const Ciphertext& a);

  // A deep copy of a.
  Ciphertext Copy(const Ciphertext& a) const;

  const Parameters& Params() const { return params_; }

 private:
  friend Evaluator NewEvaluator(const Parameters& params, std::shared_ptr<const BootstrapKey> bsk,
                                lattice::Error* err);
  friend class EvaluatorInternals;  // tests reach bootstrap with maps of their own

  using SlotMap = std::map<int, const lattice::ring::Poly*>;

  Evaluator(const Parameters& params, std::shared_ptr<const BootstrapKey> bsk, lattice::Error refused);

  // Blind rotation of testPoly (slot 0 -> test polynomial) by the phase of ct, brought
  // back to the LWE ring.
  lattice::Result<Ciphertext> bootstrap(const lattice::rlwe::Ciphertext& ct, const SlotMap& testPoly);
  // Checks both inputs and shapes the scratch sum at a's level.
  void prepareSum(const Ciphertext& a, const Ciphertext& b);
  // The bootstrap of a + b.
  lattice::Result<Ciphertext> bootstrapSum(const Ciphertext& a, const Ciphertext& b, const SlotMap& testPoly);
  // The bootstrap of NOT(a) + b (negateFirst) or a + NOT(b).
  lattice::Result<Ciphertext> bootstrapSumNegated(const Ciphertext& a, const Ciphertext& b, bool negateFirst,
                                                  const SlotMap& testPoly);
  // The blind-rotation result as a bit ciphertext of the LWE ring: taken over as it is
  // when the two rings coincide, else switched coefficient-wise to the LWE modulus.
  Ciphertext sampleExtractAndModSwitch(lattice::rlwe::Ciphertext ctBR) const;

  Parameters params_;
  lattice::blindrot::Evaluator eval_;
  std::shared_ptr<const BootstrapKey> bsk_;
  // Why the key was refused; every bootstrap returns it.
  lattice::Error refused_;
  lattice::ring::Ring ringQLWE_;
  lattice::ring::Ring ringQBR_;
  // Same degree and same modulus: the rotation's result is already a bit ciphertext.
  bool sameRing_ = false;

  // Scratch, degree one over the LWE ring: the gate's input sum, and the negated input
  // of the gates with a negated input.
  lattice::rlwe::Ciphertext sum_;
  lattice::rlwe::Ciphertext neg_;
  // One single-slot map per test polynomial, pointing into *bsk_ (never copied).
  SlotMap tpAND_, tpOR_, tpXOR_, tpNAND_, tpNOR_, tpXNOR_, tpID_, tpMAJORITY_;
};

}  // namespace fhe

namespace lattice {
template <>
struct TypeNameOf<fhe::Evaluator> {
  static constexpr std::string_view value = "fhe.Evaluator";
};
}  // namespace lattice
