// The number-theoretic transform of one row of N residues modulo one prime q, for the
// standard ring Z_q[X]/(X^N + 1) (a primitive 2N-th root) and the conjugate-invariant ring
// (N coefficients of a real polynomial of degree 2N invariant under X -> X^-1, a primitive
// 4N-th root).
//
// Ranges (q < 2^61, rows at least N long, p2 may be p1):
//  - Forward: [0, q) in bit-reversed order. Inputs below 4q keep every intermediate value
//    below 8q; larger inputs still give the right residues while no sum passes 2^64.
//  - ForwardLazy: below 6q; for the conjugate-invariant kind with log2 N odd (N >= 16)
//    below 8q.
//  - Backward: inputs below 2q in bit-reversed order, output [0, q) in natural order,
//    the factor NInv included.
//  - BackwardLazy: standard kind [0, q) when N >= 16 and [1, 2q - 1] below;
//    conjugate-invariant kind [1, 2q - 1].
// The transforms keep no state and never allocate; any number of threads may use one
// transformer on different rows at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/subring.h"
#include "lattice/utils/type_name.h"

namespace lattice::ring {

// Every modulus of a transform lies below this bound: the lazy words stay below 8q, which
// must fit 64 bits. The sub-rings refuse larger moduli.
inline constexpr uint64_t nttModulusBound = uint64_t{1} << 61;

// Rows of this degree or more take the unrolled path.
inline constexpr int MinimumRingDegreeForLoopUnrolledNTT = 16;

class NumberTheoreticTransformer {
 public:
  virtual ~NumberTheoreticTransformer() = default;
  virtual void Backward(std::span<const uint64_t> p1, std::span<uint64_t> p2) const = 0;
  virtual void BackwardLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2) const = 0;
  virtual void Forward(std::span<const uint64_t> p1, std::span<uint64_t> p2) const = 0;
  virtual void ForwardLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2) const = 0;
};

// What both kinds hold: the sub-ring's table (shared, so roots filled in later are seen)
// and copies of its degree, modulus and constants.
class numberTheoreticTransformerBase : public NumberTheoreticTransformer {
 public:
  explicit numberTheoreticTransformerBase(const SubRing& s)
      : table(s.Table), N(s.N), Modulus(s.Modulus), MRedConstant(s.MRedConstant),
        BRedConstant(s.BRedConstant) {}

  std::shared_ptr<const NTTTable> table;
  int N;
  uint64_t Modulus;
  uint64_t MRedConstant;
  BarrettConstant BRedConstant;
};

class NumberTheoreticTransformerStandard final : public numberTheoreticTransformerBase {
 public:
  using numberTheoreticTransformerBase::numberTheoreticTransformerBase;
  void Backward(std::span<const uint64_t> p1, std::span<uint64_t> p2) const override;
  void BackwardLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2) const override;
  void Forward(std::span<const uint64_t> p1, std::span<uint64_t> p2) const override;
  void ForwardLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2) const override;
};

class NumberTheoreticTransformerConjugateInvariant final : public numberTheoreticTransformerBase {
 public:
  using numberTheoreticTransformerBase::numberTheoreticTransformerBase;
  void Backward(std::span<const uint64_t> p1, std::span<uint64_t> p2) const override;
  void BackwardLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2) const override;
  void Forward(std::span<const uint64_t> p1, std::span<uint64_t> p2) const override;
  void ForwardLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2) const override;
};

// The constructors passed to the ring constructors; N is not used.
std::shared_ptr<NumberTheoreticTransformer> NewNumberTheoreticTransformerStandard(const SubRing& s,
                                                                                  int N);
std::shared_ptr<NumberTheoreticTransformer> NewNumberTheoreticTransformerConjugateInvariant(
    const SubRing& s, int N);

// Standard kind, explicit parameters. roots is RootsForward (forward) or RootsBackward
// (backward) of a table with NthRoot = 2N; NInv in Montgomery form.
void NTTStandard(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N, uint64_t Q,
                 uint64_t MRedConstant, const BarrettConstant& BRedConstant,
                 std::span<const uint64_t> roots);
void NTTStandardLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N, uint64_t Q,
                     uint64_t MRedConstant, std::span<const uint64_t> roots);
void INTTStandard(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N, uint64_t NInv,
                  uint64_t Q, uint64_t MRedConstant, std::span<const uint64_t> roots);
void INTTStandardLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N, uint64_t NInv,
                      uint64_t Q, uint64_t MRedConstant, std::span<const uint64_t> roots);

// Conjugate-invariant kind, the same shapes; the table has NthRoot = 4N and NInv = (2N)^-1.
void NTTConjugateInvariant(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N,
                           uint64_t Q, uint64_t MRedConstant, const BarrettConstant& BRedConstant,
                           std::span<const uint64_t> roots);
void NTTConjugateInvariantLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N,
                               uint64_t Q, uint64_t MRedConstant, std::span<const uint64_t> roots);
void INTTConjugateInvariant(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N,
                            uint64_t NInv, uint64_t Q, uint64_t MRedConstant,
                            std::span<const uint64_t> roots);
void INTTConjugateInvariantLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N,
                                uint64_t NInv, uint64_t Q, uint64_t MRedConstant,
                                std::span<const uint64_t> roots);

}  // namespace lattice::ring

namespace lattice {
template <>
struct TypeNameOf<ring::NumberTheoreticTransformerStandard> {
  static constexpr std::string_view value = "*ring.NumberTheoreticTransformerStandard";
};
template <>
struct TypeNameOf<ring::NumberTheoreticTransformerConjugateInvariant> {
  static constexpr std::string_view value = "*ring.NumberTheoreticTransformerConjugateInvariant";
};
}  // namespace lattice
