// Decomposer: the RNS gadget decomposition of key switching.
//
// The moduli of Q are cut into consecutive groups of nbPi moduli; digit d of a polynomial
// is its centred residue modulo the product Q_d of group d, written in every modulus of Q
// and P. The decomposer holds, for every group size from 2 to |P|, every group and every
// count of the group's moduli within a level, the exact-extension constants from those
// moduli to the whole basis QP (target rows 0..|Q|-1 for Q, |Q|..|Q|+|P|-1 for P).
// Immutable after construction; concurrent calls on distinct outputs are safe.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lattice/ring/basis_extension.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/rings.h"
#include "lattice/utils/type_name.h"

namespace lattice::ring {

class Decomposer {
 public:
  // Writes digit number BaseRNSDecompositionVectorSize (the digit index d) of p0Q, for
  // groups of nbPi moduli (0 is taken as 1), into p1Q (rows 0..levelQ) and p1P (rows
  // 0..levelP; none without ringP). p0Q: coefficient form, residues below their moduli.
  //
  // A digit of one modulus q takes the value z in [-(q - floor(q/2)), floor(q/2)), written
  // reduced in every row, a negative zero as the modulus; the digit's own row receives the
  // input row. A digit of c >= 2 moduli takes z in [-floor(Q_d/2), Q_d - floor(Q_d/2)); its
  // own rows are left unspecified (callers put the input's rows there) and the other rows
  // are congruent to z but only reduced once, below about three times their modulus.
  void DecomposeAndSplit(int levelQ, int levelP, int nbPi, int BaseRNSDecompositionVectorSize,
                         const Poly& p0Q, Poly& p1Q, Poly& p1P) const;

  Ring ringQ;
  std::optional<Ring> ringP;
  // [g - 2][d][c - 2]: group size g (2..|P|), group d, the group's first c moduli (2..its
  // size) extended to q_0 .. q_{|Q|-1}, p_0 .. p_{|P|-1}.
  std::vector<std::vector<std::vector<ring::ModUpConstants>>> ModUpConstants;

 private:
  friend Decomposer NewDecomposer(const Ring& ringQ, const std::optional<Ring>& ringP);

  std::vector<uint64_t> moduliQ, mredQ, moduliP, mredP;
  std::vector<BarrettConstant> bredQ, bredP;
};

// A decomposer over ringQ and, when given, ringP; without ringP it holds no constants and
// serves only digits of one modulus.
Decomposer NewDecomposer(const Ring& ringQ, const std::optional<Ring>& ringP = std::nullopt);

}  // namespace lattice::ring

namespace lattice {
template <>
struct TypeNameOf<ring::Decomposer> {
  static constexpr std::string_view value = "ring.Decomposer";
};
}  // namespace lattice
