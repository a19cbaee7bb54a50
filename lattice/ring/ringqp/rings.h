// Ring: the pair of rings over Q and P. Every operation applies the ring operation of the
// same name to the Q parts with RingQ and then to the P parts with RingP, skipping a part
// whose ring is absent; both parts of every argument are checked first, as the ring checks
// its arguments, so a short P part stops the program before a Q word is written. A Ring
// is a small view, passed by value; the rings it refers to are shared and immutable.
//
// RNS scalars of the pair ring hold the Q residues in entries 0..|Q|-1 (|Q| the number of
// moduli of RingQ, whatever its level; entries 0..levelQ used) followed by the P residues
// (entries |Q|..|Q|+levelP). A scalar argument shorter than that (|Q| + levelP + 1 entries
// with a P side, levelQ + 1 without) stops the program before any entry is written, with
// the ring's text ("row too short for the kernel: ...").
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lattice/ring/rings.h"
#include "lattice/ring/ringqp/poly.h"
#include "lattice/utils/type_name.h"

namespace lattice::ringqp {

using ring::RNSScalar;

class Ring {
 public:
  std::optional<ring::Ring> RingQ;
  std::optional<ring::Ring> RingP;

  Ring() = default;
  Ring(std::optional<ring::Ring> ringQ, std::optional<ring::Ring> ringP)
      : RingQ(std::move(ringQ)), RingP(std::move(ringP)) {}

  // Degree of RingQ, else of RingP, else 0.
  int N() const;
  // Level of that ring, -1 when it is absent.
  int LevelQ() const { return RingQ ? RingQ->Level() : -1; }
  int LevelP() const { return RingP ? RingP->Level() : -1; }

  // A pair view: each side the AtLevel view of its ring when the level is >= 0 and the ring
  // present, else absent. A level above the ring's maximum stops the program with "level
  // cannot be larger than max level".
  Ring AtLevel(int levelQ, int levelP) const;

  // A zero pair polynomial with level + 1 rows of N words for each present ring.
  Poly NewPoly() const;

  void Add(const Poly& p1, const Poly& p2, Poly& p3) const;
  void AddLazy(const Poly& p1, const Poly& p2, Poly& p3) const;
  void Sub(const Poly& p1, const Poly& p2, Poly& p3) const;
  void Neg(const Poly& p1, Poly& p2) const;
  void NTT(const Poly& p1, Poly& p2) const;
  void INTT(const Poly& p1, Poly& p2) const;
  void NTTLazy(const Poly& p1, Poly& p2) const;
  void INTTLazy(const Poly& p1, Poly& p2) const;
  void MForm(const Poly& p1, Poly& p2) const;
  void IMForm(const Poly& p1, Poly& p2) const;
  void Reduce(const Poly& p1, Poly& p2) const;
  void MulScalar(const Poly& p1, uint64_t scalar, Poly& p2) const;
  void MulCoeffsMontgomery(const Poly& p1, const Poly& p2, Poly& p3) const;
  void MulCoeffsMontgomeryLazy(const Poly& p1, const Poly& p2, Poly& p3) const;
  void MulCoeffsMontgomeryLazyThenAddLazy(const Poly& p1, const Poly& p2, Poly& p3) const;
  void MulCoeffsMontgomeryThenSub(const Poly& p1, const Poly& p2, Poly& p3) const;
  void MulCoeffsMontgomeryLazyThenSubLazy(const Poly& p1, const Poly& p2, Poly& p3) const;
  void MulCoeffsMontgomeryThenAdd(const Poly& p1, const Poly& p2, Poly& p3) const;
  void Automorphism(const Poly& p1, uint64_t galEl, Poly& p2) const;
  void AutomorphismNTT(const Poly& p1, uint64_t galEl, Poly& p2) const;
  void AutomorphismNTTWithIndex(const Poly& p1, std::span<const uint64_t> index, Poly& p2) const;
  void AutomorphismNTTWithIndexThenAddLazy(const Poly& p1, std::span<const uint64_t> index,
                                           Poly& p2) const;

  // The Q parts by RingQ's Equal, then, only if they are equal, the P parts by RingP's.
  // Like the ring's Equal, both arguments come back reduced.
  bool Equal(Poly& p1, Poly& p2) const;

  // p3 = sum of pol[i] * pt^i per part (Horner); p3 may be one of the pol[i]. RingQ must
  // be present; an empty sequence stops the program.
  void EvalPolyScalar(std::span<const Poly> pol, uint64_t pt, Poly& p3) const;

  // |Q| + |P| zeros (RingQ must be present).
  RNSScalar NewRNSScalar() const;
  // Entry i = v mod q_i (i <= levelQ), entry |Q| + j = v mod p_j (j <= levelP).
  RNSScalar NewRNSScalarFromUInt64(uint64_t v) const;
  // sout = s1 - s2 per used entry, plus the modulus when s1 < s2.
  void SubRNSScalar(const RNSScalar& s1, const RNSScalar& s2, RNSScalar& sout) const;
  // Per used entry the lazy Montgomery product, in [1, 2q - 1].
  void MulRNSScalar(const RNSScalar& s1, const RNSScalar& s2, RNSScalar& sout) const;
  // The scalar split at entry |Q|, Montgomery form (RingQ must be present).
  void MulRNSScalarMontgomery(const Poly& p, const RNSScalar& scalar, Poly& pOut) const;
  // In place, per used entry: the inverse of a Montgomery-form value (RingQ must be present).
  void Inverse(RNSScalar& scalar) const;

  // Copies polyInQ into polyOutQ (unless they already hold the same values), then writes the
  // centred value of row 0 modulo q_0 (c > floor(q_0/2) stands for -(q_0 - c)) into P rows
  // 0..levelP; negative values as p_j minus the magnitude, which is not reduced: for small
  // norms only (|value| below every p_j). Both rings must be present.
  void ExtendBasisSmallNormAndCenter(const ring::Poly& polyInQ, int levelP, ring::Poly& polyOutQ,
                                     ring::Poly& polyOutP) const;

  // Coefficients 0, gap, 2 gap, ... below N reconstructed from the Q rows (0..levelQ) and
  // P rows (0..levelP) modulo M = Q_levelQ * P_levelP, centred (v >= floor(M/2) gives
  // v - M), into coeffsBigint[0], [1], ... (at least N / gap entries, overwritten).
  void PolyToBigintCentered(const Poly& p1, int gap, std::span<mpz_class> coeffsBigint) const;
  // log2 of the sample standard deviation of the N centred coefficients (128-bit floats).
  double Log2OfStandardDeviation(const Poly& poly) const;

 private:
  const ring::Ring& ringQ(const char* op) const;
};

}  // namespace lattice::ringqp

namespace lattice {
template <>
struct TypeNameOf<ringqp::Ring> {
  static constexpr std::string_view value = "ringqp.Ring";
};
}  // namespace lattice
