// SubRing: one prime modulus q of a moduli chain with everything arithmetic and the
// number-theoretic transform modulo q need (reduction constants, factors of q - 1, the
// primitive root, the root tables and the transformer).
//
// A sub-ring is built in two steps: NewSubRingWithCustomNTT sets the constants and the
// transformer and leaves the root tables empty; generateNTTConstants (called by the ring
// constructors) fills them. Afterwards it is immutable and shared read-only by rings,
// their views and copies, and by its transformer, which holds the same NTTTable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/ring_type.h"
#include "lattice/utils/errors.h"

namespace lattice::ring {

class NumberTheoreticTransformer;
class SubRing;
struct nttKernelTables;

// The NTT constants of one modulus. psi = g^((q-1)/NthRoot) is a primitive NthRoot-th root
// of unity and bitrev reverses the lowest log2(NthRoot/2) bits.
struct NTTTable {
  uint64_t NthRoot = 0;        // 2N for the standard kind, 4N for the conjugate-invariant kind
  uint64_t PrimitiveRoot = 0;  // a generator g of the multiplicative group modulo q
  std::vector<uint64_t> RootsForward;   // [bitrev(j)] = psi^j in Montgomery form, NthRoot/2 entries
  std::vector<uint64_t> RootsBackward;  // [bitrev(j)] = psi^-j in Montgomery form
  uint64_t NInv = 0;                    // (NthRoot/2)^-1 mod q in Montgomery form

  // Tables derived from the roots for the vector kernels, set by generateNTTConstants when
  // those kernels apply to this modulus on this machine; null otherwise.
  std::shared_ptr<const nttKernelTables> kernels;
};

// Makes the transformer of a new sub-ring (the two NewNumberTheoreticTransformer...
// constructors); the degree argument is not used by either.
using NumberTheoreticTransformerConstructor =
    std::shared_ptr<NumberTheoreticTransformer> (*)(const SubRing& s, int N);

// The serialisable description of a sub-ring, an element of the ring description.
struct subRingParametersLiteral {
  uint8_t Type = 0;      // 0 standard, 1 conjugate-invariant
  uint8_t LogN = 0;
  uint8_t NthRoot = 0;   // NthRoot / N: 2 or 4
  uint64_t Modulus = 0;
  std::vector<uint64_t> Factors;
  uint64_t PrimitiveRoot = 0;
};

class SubRing {
 public:
  std::shared_ptr<NumberTheoreticTransformer> ntt;  // standard or conjugate-invariant kind
  int N = 0;
  uint64_t Modulus = 0;
  // Distinct prime factors of q - 1. Absent until searched; a description always carries
  // a list (possibly empty), which is then verified rather than searched.
  std::optional<std::vector<uint64_t>> Factors;
  uint64_t Mask = 0;  // 2^bitlen(q - 1) - 1
  BarrettConstant BRedConstant{};
  uint64_t MRedConstant = 0;
  std::shared_ptr<const NTTTable> Table;  // shared with the transformer; filled by generateNTTConstants only

  uint64_t NthRoot() const { return Table->NthRoot; }

  // Standard or ConjugateInvariant after the transformer's kind; another kind stops the
  // program with "invalid NumberTheoreticTransformer type: %T".
  ring::Type Type() const;

  // Checks the modulus (a prime below 2^61, 1 mod NthRoot), NthRoot (the kind's: 2N or
  // 4N) and a given primitive root, or searches one, and fills the table.
  Error generateNTTConstants();

  subRingParametersLiteral parametersLiteral() const;

  // One row each, through the transformer: Forward, ForwardLazy, Backward, BackwardLazy.
  void NTT(std::span<const uint64_t> p1, std::span<uint64_t> p2) const;
  void NTTLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2) const;
  void INTT(std::span<const uint64_t> p1, std::span<uint64_t> p2) const;
  void INTTLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2) const;
};

// A sub-ring of degree N (a power of two, at least 8) over Modulus, with empty root tables.
// NthRoot = 0 stops the program.
Result<std::shared_ptr<SubRing>> NewSubRingWithCustomNTT(int N, uint64_t Modulus,
                                                         NumberTheoreticTransformerConstructor ntt,
                                                         uint64_t NthRoot);

// A ready sub-ring from its description, together with the error of its table generation
// (callers discard the sub-ring on error). The sub-ring is null when the description
// names no valid kind.
std::pair<std::shared_ptr<SubRing>, Error> newSubRingFromParametersLiteral(
    const subRingParametersLiteral& p);

}  // namespace lattice::ring

namespace lattice {
template <>
struct TypeNameOf<ring::SubRing> {
  static constexpr std::string_view value = "ring.SubRing";
};
}  // namespace lattice
