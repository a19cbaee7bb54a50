// Basis extension between the ciphertext moduli Q and the special moduli P.
//
// Key switching works over QP: a polynomial over Q is lifted into P (mod-up), multiplied
// with key material over QP and brought back to Q by dividing by P with rounding
// (mod-down). The BasisExtender holds the constants of both directions and converts
// residue rows without forming big integers; its core, ModUpExact, estimates the number
// of wrap-arounds of the reconstruction in 64-bit floating point, 8 coefficients at a
// time.
//
// Outputs are congruent to the exact residues but not fully reduced (see each
// operation). The extender is immutable after construction and may serve concurrent
// conversions on distinct polynomials; scratch comes from its concurrency-safe pools and
// goes back on every exit path.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lattice/ring/buffer_pool.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/rings.h"
#include "lattice/utils/type_name.h"

namespace lattice::ring {

// Constants of the exact extension from a source basis B = (b_0 .. b_L), product B*, to a
// target basis T = (t_0 .. t_K).
struct ModUpConstants {
  // L + 1 words: (B*/b_i)^-1 mod b_i in Montgomery form modulo b_i.
  std::vector<uint64_t> qoverqiinvqi;
  // K + 1 rows of L + 1 words: (B*/b_i) mod t_j in Montgomery form modulo t_j.
  std::vector<std::vector<uint64_t>> qoverqimodp;
  // K + 1 rows of L + 2 words: (-v * B*) mod t_j, plain, for v = 0 .. L + 1.
  std::vector<std::vector<uint64_t>> vtimesqmodp;
};

// The constants of the extension from source Q to target P (any moduli below 2^63).
ModUpConstants GenModUpConstants(std::span<const uint64_t> Q, std::span<const uint64_t> P);

// Extends the rows of p1 (row i modulo the i-th modulus of ringQ) into the rows of p2 (row
// j modulo the j-th modulus of ringP) with the constants MUC of those two bases. p1 may
// hold any words congruent to the residues. The integer extended is the one in [0, B*)
// whose residues p1 holds, unless it lies within about len(p1) * 2^-52 * B* of 0 or of B*,
// where the float wrap count may be one off (the result is then off by B*). Each output
// word is congruent to that integer modulo t_j but not reduced: it lies below
// hi(acc) + 2 t_j, acc the 128-bit sum of the reconstruction. Row length: a multiple of 8.
// At most 32 source rows.
void ModUpExact(std::span<const structs::Row<uint64_t>> p1, std::span<structs::Row<uint64_t>> p2,
                const Ring& ringQ, const Ring& ringP, const ModUpConstants& MUC);

// The extension with the source and target moduli given directly (the same contract).
void modUpExactRows(std::span<const structs::Row<uint64_t>> p1,
                    std::span<structs::Row<uint64_t>> p2, std::span<const uint64_t> srcModuli,
                    std::span<const uint64_t> srcMRed, std::span<const uint64_t> tgtModuli,
                    std::span<const uint64_t> tgtMRed, const ModUpConstants& MUC);

// Row j (one per modulus of ringP): entry i = (p_0 * .. * p_j)^-1 mod q_i in Montgomery
// form modulo q_i, for every modulus q_i of ringQ.
std::vector<std::vector<uint64_t>> genmodDownConstants(const Ring& ringQ, const Ring& ringP);

class BasisExtender {
 public:
  // Centred lift of polQ (rows 0..levelQ, coefficient form, reduced) into polP (rows
  // 0..levelP): the integer x in [0, Q_levelQ) stands for x when x < Q_levelQ - H and for
  // x - Q_levelQ otherwise, H = floor(Q_levelQ / 2). Output rows are reduced once only:
  // congruent, below about three times their modulus.
  void ModUpQtoP(int levelQ, int levelP, const Poly& polQ, Poly& polP) const;
  // The same from P to Q.
  void ModUpPtoQ(int levelP, int levelQ, const Poly& polP, Poly& polQ) const;

  // p2Q = round(x / P_levelP) modulo Q (rows 0..levelQ, reduced), x the integer whose
  // residues are (p1Q, p1P), the rounding following the centred lift of p1P. Coefficient
  // form; p2Q may be p1Q.
  void ModDownQPtoQ(int levelQ, int levelP, const Poly& p1Q, const Poly& p1P, Poly& p2Q) const;
  // The same with inputs and output in NTT form.
  void ModDownQPtoQNTT(int levelQ, int levelP, const Poly& p1Q, const Poly& p1P,
                       Poly& p2Q) const;
  // p2P = round(x / Q_levelQ) modulo P, coefficient form; p2P may be p1P.
  void ModDownQPtoP(int levelQ, int levelP, const Poly& p1Q, const Poly& p1P, Poly& p2P) const;

  const Ring& RingQ() const { return ringQ; }
  const Ring& RingP() const { return ringP; }

 private:
  friend BasisExtender NewBasisExtender(const Ring& ringQ, const Ring& ringP);

  Ring ringQ;
  Ring ringP;
  std::vector<uint64_t> moduliQ, mredQ, moduliP, mredP;
  // Entry l: the extension from q_0 .. q_l to all of P.
  std::vector<ModUpConstants> constantsQtoP;
  // Entry l: the extension from p_0 .. p_l to all of Q.
  std::vector<ModUpConstants> constantsPtoQ;
  std::vector<std::vector<uint64_t>> modDownConstantsPtoQ;
  std::vector<std::vector<uint64_t>> modDownConstantsQtoP;
  std::shared_ptr<BufferPool> poolQ;
  std::shared_ptr<BufferPool> poolP;
};

// An extender for the two rings, over all their moduli whatever their levels.
BasisExtender NewBasisExtender(const Ring& ringQ, const Ring& ringP);

}  // namespace lattice::ring

namespace lattice {
template <>
struct TypeNameOf<ring::BasisExtender> {
  static constexpr std::string_view value = "ring.BasisExtender";
};
template <>
struct TypeNameOf<ring::ModUpConstants> {
  static constexpr std::string_view value = "ring.ModUpConstants";
};
}  // namespace lattice
