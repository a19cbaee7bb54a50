/*
 * Runs unsigned-integer arithmetic and comparisons on encrypted bits by handing the shared
 * circuits a gate backend, CipherGates, that calls the wrapped gate Evaluator, counts bootstraps
 * and honours the stop flag. Most methods first reject a moved-from evaluator, then check operand
 * types and widths, then run one circuit; integer results take the first operand's type. The gate
 * Evaluator is either owned through own_ or borrowed, and eval_ points at it in both cases.
 */
#include "fhe/bitwise_evaluator.h"

#include <utility>
#include <vector>

#include "fhe/uint_circuits.h"
#include "lattice/core/rlwe/ciphertext.h"

namespace fhe {

using lattice::Errorf;
using lattice::Result;
using lattice::Unexpected;

// The gate evaluator as a circuit backend over shared bit objects; every bootstrapping
// gate is counted.
struct CipherGates {
  using Bit = BitCiphertext::Bit;
  // The evaluator whose gate pointer, stop flag and counter the gates use; each CipherGates lives
  // only for one method call.
  BitwiseEvaluator& ev;

  template <class Gate>
  Result<Bit> run(Gate gate, const Bit& a, const Bit& b) {
    // The flag is read before each bootstrapping gate, so a stop takes effect between gates, not
    // inside one.
    if (ev.stop_ && ev.stop_->load(std::memory_order_relaxed)) return Unexpected(ErrStopped());
    // The count rises before the gate runs, so a gate that fails is counted as well.
    ++ev.bootstraps_;
    Result<Ciphertext> r = (ev.eval_->*gate)(*a, *b);
    if (!r) return Unexpected(r.error());
    return std::make_shared<const Ciphertext>(std::move(*r));
  }
  Result<Bit> AND(const Bit& a, const Bit& b) { return run(&Evaluator::AND, a, b); }
  Result<Bit> OR(const Bit& a, const Bit& b) { return run(&Evaluator::OR, a, b); }
  Result<Bit> XOR(const Bit& a, const Bit& b) { return run(&Evaluator::XOR, a, b); }
  Result<Bit> XNOR(const Bit& a, const Bit& b) { return run(&Evaluator::XNOR, a, b); }
  // NOT needs no bootstrap and cannot fail, so it is neither counted nor checked against the stop
  // flag.
  Bit NOT(const Bit& a) { return std::make_shared<const Ciphertext>(ev.eval_->NOT(*a)); }
  // Constants in a circuit come from encryptBit, which needs no key.
  Bit Trivial(bool bit) { return std::make_shared<const Ciphertext>(ev.encryptBit(bit)); }
};

const lattice::Error& ErrStopped() {
  static const lattice::Error err("evaluation stopped");
  return err;
}

namespace {

// Type is compared before width, so two operands differing in both report the type mismatch.
lattice::Error checkTypeAndWidth(const BitCiphertext& a, const BitCiphertext& b) {
  if (a.Type() != b.Type()) {
    return Errorf("type mismatch: %s vs %s", std::string(String(a.Type())).c_str(), std::string(String(b.Type())).c_str());
  }
  if (a.NumBits() != b.NumBits()) return Errorf("bit count mismatch: %d vs %d", a.NumBits(), b.NumBits());
  return {};
}

// Zero-width operands (an unknown type code gives them) have nothing to compute on.
lattice::Error checkNotEmpty(const BitCiphertext& a) {
  if (a.NumBits() == 0) return Errorf("operand of type %s has no bits", std::string(String(a.Type())).c_str());
  return {};
}

}  // namespace

BitwiseEvaluator NewBitwiseEvaluator(const Parameters& params, std::shared_ptr<const BootstrapKey> bsk) {
  return BitwiseEvaluator(params, std::make_unique<Evaluator>(NewEvaluator(params, std::move(bsk))));
}

BitwiseEvaluator::BitwiseEvaluator(const Parameters& params, std::unique_ptr<Evaluator> own)
    : params_(params), own_(std::move(own)), eval_(own_.get()) {}

// The caller keeps the borrowed Evaluator alive for as long as this object uses it; own_ stays
// null.
BitwiseEvaluator::BitwiseEvaluator(const Parameters& params, Evaluator& borrowed) : params_(params), eval_(&borrowed) {
  detail::requireParams(params, "fhe.BitwiseEvaluator");
}

// The gate evaluator goes with the move, owned or borrowed: the source keeps no pointer
// to it.
BitwiseEvaluator::BitwiseEvaluator(BitwiseEvaluator&& other)
    : params_(std::move(other.params_)),
      own_(std::move(other.own_)),
      eval_(std::exchange(other.eval_, nullptr)),
      stop_(std::exchange(other.stop_, nullptr)),
      bootstraps_(std::exchange(other.bootstraps_, 0)) {}

BitwiseEvaluator& BitwiseEvaluator::operator=(BitwiseEvaluator&& other) {
  if (this != &other) {
    params_ = std::move(other.params_);
    own_ = std::move(other.own_);
    eval_ = std::exchange(other.eval_, nullptr);
    stop_ = std::exchange(other.stop_, nullptr);
    bootstraps_ = std::exchange(other.bootstraps_, 0);
  }
  return *this;
}

// The constructors set eval_ from a live Evaluator and the moves clear it, so null marks a
// moved-from object.
lattice::Error BitwiseEvaluator::empty() const {
  if (eval_) return {};
  return lattice::Error("cannot evaluate: the BitwiseEvaluator is empty (moved from): it has no gate evaluator");
}

// A trivial encryption: the message goes into the first polynomial with the same Q/8 encoding as
// the public encryptor, and no key or randomness is used.
Ciphertext BitwiseEvaluator::encryptBit(bool bit) const {
  const lattice::rlwe::Parameters& p = params_.ParamsLWE();
  const uint64_t q = p.Q()[0];
  lattice::rlwe::Ciphertext ct = lattice::rlwe::NewCiphertext(p, 1, p.MaxLevelQ());
  lattice::ring::Poly& p0 = ct.Value[0];
  p0.Coeffs[0][0] = bit ? q / 8 : q - q / 8;
  p.RingQ().NTT(p0, p0);
  ct.MetaData->IsNTT = true;
  return Ciphertext(std::move(ct));
}

Result<std::pair<Ciphertext, Ciphertext>> BitwiseEvaluator::HalfAdder(const Ciphertext& a, const Ciphertext& b) {
  if (lattice::Error e = empty()) return Unexpected(e);
  CipherGates g{*this};
  // The operands are copied into shared objects for the circuit, and the two result bits are
  // copied back out.
  auto r = circuits::HalfAdder(g, std::make_shared<const Ciphertext>(a), std::make_shared<const Ciphertext>(b));
  if (!r) return Unexpected(r.error());
  return std::pair{*r->first, *r->second};
}

Result<std::pair<Ciphertext, Ciphertext>> BitwiseEvaluator::FullAdder(const Ciphertext& a, const Ciphertext& b,
                                                                      const Ciphertext& cin) {
  if (lattice::Error e = empty()) return Unexpected(e);
  CipherGates g{*this};
  auto r = circuits::FullAdder(g, std::make_shared<const Ciphertext>(a), std::make_shared<const Ciphertext>(b),
                               std::make_shared<const Ciphertext>(cin));
  if (!r) return Unexpected(r.error());
  return std::pair{*r->first, *r->second};
}

Result<BitCiphertext> BitwiseEvaluator::Add(const BitCiphertext& a, const BitCiphertext& b) {
  if (lattice::Error e = empty()) return Unexpected(e);
  if (lattice::Error e = checkTypeAndWidth(a, b)) return Unexpected(e);
  // Only a is checked for width zero: the width check above already made b equally wide.
  if (lattice::Error e = checkNotEmpty(a)) return Unexpected(e);
  CipherGates g{*this};
  auto bits = circuits::Add(g, a.Bits(), b.Bits());
  if (!bits) return Unexpected(bits.error());
  return BitCiphertext(std::move(*bits), a.Type());
}

Result<BitCiphertext> BitwiseEvaluator::ScalarAdd(const BitCiphertext& a, uint64_t c) {
  if (lattice::Error e = empty()) return Unexpected(e);
  if (lattice::Error e = checkNotEmpty(a)) return Unexpected(e);
  CipherGates g{*this};
  // No type check: the constant c has none, and the result keeps a's type.
  auto bits = circuits::ScalarAdd(g, a.Bits(), c);
  if (!bits) return Unexpected(bits.error());
  return BitCiphertext(std::move(*bits), a.Type());
}

BitCiphertext BitwiseEvaluator::Not(const BitCiphertext& a) const {
  // Not returns no Result, so a moved-from evaluator throws a Panic instead of returning an error.
  if (lattice::Error e = empty()) throw lattice::Panic(e.Message());
  CipherGates g{const_cast<BitwiseEvaluator&>(*this)};  // NOT counts nothing and changes nothing
  return BitCiphertext(circuits::Not(g, a.Bits()), a.Type());
}

Result<BitCiphertext> BitwiseEvaluator::Sub(const BitCiphertext& a, const BitCiphertext& b) {
  if (lattice::Error e = empty()) return Unexpected(e);
  if (a.Type() != b.Type()) {
    return Unexpected(Errorf("type mismatch: %s vs %s", std::string(String(a.Type())).c_str(),
                             std::string(String(b.Type())).c_str()));
  }
  // Two's complement: a - b = a + NOT b + 1; in 8 bits 5 - 7 gives 5 + 248 + 1 = 254, which is -2
  // mod 256. A width mismatch is reported by Add.
  auto r = Add(a, Not(b));
  if (!r) return r;
  return ScalarAdd(*r, 1);
}

Result<Ciphertext> BitwiseEvaluator::Eq(const BitCiphertext& a, const BitCiphertext& b) {
  if (lattice::Error e = empty()) return Unexpected(e);
  // Comparisons check width only, not type, and give one encrypted bit.
  if (a.NumBits() != b.NumBits()) return Unexpected(Errorf("bit count mismatch"));
  if (lattice::Error e = checkNotEmpty(a)) return Unexpected(e);
  CipherGates g{*this};
  auto r = circuits::Eq(g, a.Bits(), b.Bits());
  if (!r) return Unexpected(r.error());
  return **r;
}

Result<Ciphertext> BitwiseEvaluator::Lt(const BitCiphertext& a, const BitCiphertext& b) {
  if (lattice::Error e = empty()) return Unexpected(e);
  if (a.NumBits() != b.NumBits()) return Unexpected(Errorf("bit count mismatch"));
  if (lattice::Error e = checkNotEmpty(a)) return Unexpected(e);
  CipherGates g{*this};
  auto r = circuits::Lt(g, a.Bits(), b.Bits());
  if (!r) return Unexpected(r.error());
  return **r;
}

}  // namespace fhe
