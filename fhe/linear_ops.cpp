/*
 * Implements the bit-ciphertext linear steps. checkBitShape validates an input before the other
 * functions run, because they index Value[0] and Value[1] and take the level from Value[0] without
 * checks of their own. Sums and negations copy the NTT mark of their first input to the output
 * through markLike. Doubling works in place and leaves the mark alone. newBitLike allocates an
 * output with the parameters' shape at a given level.
 */
#include "fhe/linear_ops.h"

#include <memory>

#include "lattice/core/rlwe/metadata.h"
#include "lattice/utils/errors.h"

namespace fhe::detail {

namespace {

using lattice::ring::Ring;
using lattice::rlwe::Ciphertext;

// A ciphertext without a metadata record counts as not in NTT form.
bool isNTT(const Ciphertext& ct) { return ct.MetaData && ct.MetaData->IsNTT; }

void markLike(const Ciphertext& like, Ciphertext& out) {
  // In-place use already carries the right mark. An output without metadata gets a fresh record so
  // the copied mark has somewhere to live.
  if (&like == &out) return;
  if (!out.MetaData) out.MetaData = std::make_shared<lattice::rlwe::MetaData>();
  out.MetaData->IsNTT = isNTT(like);
}

}  // namespace

void checkBitShape(const Ring& ringQ, const Ciphertext& ct) {
  if (ct.Value.size() != 2) {
    lattice::Panicf("fhe: a bit ciphertext needs two polynomials, this one has %zu", ct.Value.size());
  }
  // The sum takes its NTT mark from its first input: a bit without one, or in the other
  // form, would be added as words of another domain.
  if (!ct.MetaData) lattice::Panicf("fhe: a bit ciphertext needs its metadata, this one has none");
  if (!ct.MetaData->IsNTT) lattice::Panicf("fhe: a bit ciphertext must be in NTT form, this one is not");
  // The level comes from polynomial 0. The loop below requires polynomial 1 to match it, and every
  // row 0..level to hold N coefficients.
  const int level = ct.Value[0].Level();
  if (level < 0) lattice::Panicf("level cannot be negative");
  if (level > ringQ.MaxLevel()) lattice::Panicf("level cannot be larger than max level");
  const size_t n = static_cast<size_t>(ringQ.N());
  for (int p = 0; p < 2; ++p) {
    const lattice::ring::Poly& poly = ct.Value[static_cast<size_t>(p)];
    if (poly.Level() != level) lattice::Panicf("fhe: a bit ciphertext's polynomials must have the same level");
    for (int i = 0; i <= level; ++i) {
      if (poly.Coeffs[static_cast<size_t>(i)].size() != n) {
        lattice::Panicf("fhe: a bit ciphertext's rows must hold %zu coefficients, one holds %zu", n,
                        poly.Coeffs[static_cast<size_t>(i)].size());
      }
    }
  }
}

void addCiphertexts(const Ring& ringQ, const Ciphertext& a, const Ciphertext& b, Ciphertext& out) {
  // The ring is cut to a's level, so b and out must hold at least that many rows.
  const Ring r = ringQ.AtLevel(a.Value[0].Level());
  r.Add(a.Value[0], b.Value[0], out.Value[0]);
  r.Add(a.Value[1], b.Value[1], out.Value[1]);
  markLike(a, out);
}

// Works in place, so the NTT mark is left unchanged.
void doubleCiphertext(const Ring& ringQ, Ciphertext& ct) {
  const Ring r = ringQ.AtLevel(ct.Value[0].Level());
  r.Add(ct.Value[0], ct.Value[0], ct.Value[0]);
  r.Add(ct.Value[1], ct.Value[1], ct.Value[1]);
}

void negateCiphertext(const Ring& ringQ, const Ciphertext& a, Ciphertext& out) {
  const Ring r = ringQ.AtLevel(a.Value[0].Level());
  r.Neg(a.Value[0], out.Value[0]);
  r.Neg(a.Value[1], out.Value[1]);
  markLike(a, out);
}

Ciphertext newBitLike(const lattice::rlwe::Parameters& params, int level, const Ciphertext& like) {
  Ciphertext out(lattice::rlwe::NewElement(params, 1, level));
  // A like without metadata yields an output marked non-NTT.
  out.MetaData->IsNTT = isNTT(like);
  return out;
}

}  // namespace fhe::detail
