// Division by the last prime q_L without leaving residue form: the residue modulo q_L is
// lifted to every other prime as an integer and subtracted, and the difference is
// multiplied by -q_L^-1 (the rescale constants, in Montgomery form) in one fused pass.
//
// The NTT forms bring only row L back to coefficients (once) and re-transform it per
// remaining prime with the lazy transforms, whose larger inputs still give the right
// residues. The lifted row is reduced first: the lazy backward transform may return a
// residue as itself plus q_L, which would make the quotient one too small.
#include <cstdint>
#include <span>

#include "lattice/ring/coeff_kernels.h"
#include "lattice/ring/rings.h"

namespace lattice::ring {

namespace {

// row = row mod q for a row below 2q, in place.
void reduceOnce(std::span<uint64_t> row, uint64_t q) {
  for (uint64_t& x : row) x = CRed(x, q);
}

// Out: MRed(lift + 2q - p0i, rc) = (p0i - lift) · q_L^-1 mod q, lift any word below 2^63.
void subLiftThenScale(const SubRing& s, std::span<const uint64_t> lift, std::span<const uint64_t> p0i,
                      uint64_t rc, std::span<uint64_t> out) {
  subthenmulscalarmontgomeryTwoModulusvec(lift, p0i, rc, out, s.Modulus, s.MRedConstant);
}

// What one division at the ring's level L > 0 works with: the last prime, its rescale
// constants, pHalf, and two pooled rows of N words (returned on every way out).
struct lastPrimeDivision {
  lastPrimeDivision(const Ring& r, const Poly& p0, const Poly& p1)
      : L(r.Level()),
        last(*r.SubRings()[static_cast<size_t>(L)]),
        rc(r.RescaleConstants()[static_cast<size_t>(L - 1)]),
        pHalf((last.Modulus - 1) >> 1),
        b0(*r.Pool()->UintPool()),
        b1(*r.Pool()->UintPool()),
        row0(b0.get().data(), static_cast<size_t>(r.N())),
        row1(b1.get().data(), static_cast<size_t>(r.N())) {
    checkPolyShape(p0, L + 1, static_cast<size_t>(r.N()));
    checkPolyShape(p1, L, static_cast<size_t>(r.N()));
  }

  const int L;
  const SubRing& last;
  const std::vector<uint64_t>& rc;
  const uint64_t pHalf;
  BorrowedRow b0;
  BorrowedRow b1;
  const std::span<uint64_t> row0;
  const std::span<uint64_t> row1;
};

}  // namespace

void Ring::DivFloorByLastModulus(const Poly& p0, Poly& p1) const {
  const int L = level_;
  if (L == 0) return;
  checkPolyShape(p0, L + 1, static_cast<size_t>(N()));
  checkPolyShape(p1, L, static_cast<size_t>(N()));
  const SubRing& last = sub(L);
  const std::vector<uint64_t>& rc = shared_->rescaleConstants[static_cast<size_t>(L - 1)];
  const std::span<const uint64_t> top = p0.Coeffs[static_cast<size_t>(L)];
  // q_L stands for a zero residue too; reduced in the loop so that it lifts as 0.
  const uint64_t qL = last.Modulus;
  for (int i = 0; i < L; ++i) {
    const SubRing& s = sub(i);
    const uint64_t q = s.Modulus;
    const uint64_t twoq = 2 * q;
    const uint64_t* a = top.data();
    const uint64_t* b = p0.Coeffs[static_cast<size_t>(i)].data();
    uint64_t* c = p1.Coeffs[static_cast<size_t>(i)].data();
    detail::checkRows(top.size(), p0.Coeffs[static_cast<size_t>(i)].size());
    detail::checkRows(top.size(), p1.Coeffs[static_cast<size_t>(i)].size());
    const uint64_t r = rc[static_cast<size_t>(i)];
    for (size_t j = 0; j < top.size(); ++j) c[j] = MRed(CRed(a[j], qL) + twoq - b[j], r, q, s.MRedConstant);
  }
}

void Ring::DivFloorByLastModulusNTT(const Poly& p0, Poly& p1) const {
  if (level_ == 0) return;
  lastPrimeDivision d(*this, p0, p1);
  d.last.INTTLazy(p0.Coeffs[static_cast<size_t>(d.L)], d.row0);
  reduceOnce(d.row0, d.last.Modulus);
  for (int i = 0; i < d.L; ++i) {
    const SubRing& s = sub(i);
    s.NTTLazy(d.row0, d.row1);
    subLiftThenScale(s, d.row1, p0.Coeffs[static_cast<size_t>(i)], d.rc[static_cast<size_t>(i)],
                     p1.Coeffs[static_cast<size_t>(i)]);
  }
}

void Ring::DivRoundByLastModulus(const Poly& p0, Poly& p1) const {
  if (level_ == 0) return;
  lastPrimeDivision d(*this, p0, p1);
  // (x + pHalf) mod q_L = r + pHalf with r the remainder centred in [-pHalf, pHalf].
  addscalarvec(p0.Coeffs[static_cast<size_t>(d.L)], d.pHalf, d.row0, d.last.Modulus);
  for (int i = 0; i < d.L; ++i) {
    const SubRing& s = sub(i);
    const uint64_t h = BRedAdd(d.pHalf, s.Modulus, s.BRedConstant);
    // row1 = (q_i - h) + 2q_i - p0[i], so row0 + row1 = (r - p0[i]) mod q_i, unreduced.
    addscalarlazythenNegTwoModuluslazyvec(p0.Coeffs[static_cast<size_t>(i)], s.Modulus - h, d.row1, s.Modulus);
    addlazythenmulscalarmontgomeryvec(d.row0, d.row1, d.rc[static_cast<size_t>(i)],
                                      p1.Coeffs[static_cast<size_t>(i)], s.Modulus, s.MRedConstant);
  }
}

void Ring::DivRoundByLastModulusNTT(const Poly& p0, Poly& p1) const {
  if (level_ == 0) return;
  lastPrimeDivision d(*this, p0, p1);
  d.last.INTTLazy(p0.Coeffs[static_cast<size_t>(d.L)], d.row0);
  reduceOnce(d.row0, d.last.Modulus);
  addscalarvec(d.row0, d.pHalf, d.row0, d.last.Modulus);
  for (int i = 0; i < d.L; ++i) {
    const SubRing& s = sub(i);
    const uint64_t h = BRedAdd(d.pHalf, s.Modulus, s.BRedConstant);
    // The centred remainder r plus q_i, an integer below 2^63, to the NTT of prime i.
    addscalarlazyvec(d.row0, s.Modulus - h, d.row1);
    s.NTTLazy(d.row1, d.row1);
    subLiftThenScale(s, d.row1, p0.Coeffs[static_cast<size_t>(i)], d.rc[static_cast<size_t>(i)],
                     p1.Coeffs[static_cast<size_t>(i)]);
  }
}

namespace {

// n = 0 for every several-step form: p1 rows 0..L = p0's, unless they already are.
void copyUnlessEqual(int L, const Poly& p0, Poly& p1) {
  if (&p0 == &p1 || p0.Equal(p1)) return;
  checkPolyRows(p0, L + 1);
  checkPolyRows(p1, L + 1);
  p1.CopyLvl(L, p0);
}

// Several divisions in the coefficient domain: p0 into buff at r's level, then on in
// buff, the last one into p1; the view steps down after each division.
template <typename Div>
void divideMany(const Ring& r, int nbRescales, const Poly& p0, Poly& buff, Poly& p1, Div div) {
  checkLevel(r.Level(), r.MaxLevel());
  Ring at = r;
  for (int k = 0; k < nbRescales; ++k) {
    const Poly& in = k == 0 ? p0 : buff;
    Poly& out = k == nbRescales - 1 ? p1 : buff;
    div(at, in, out);
    at = at.AtLevel(at.Level() - 1);
  }
}

// The NTT forms: all rows to coefficients once, the divisions in place, then back.
template <typename Div>
void divideManyNTT(const Ring& r, int nbRescales, const Poly& p0, Poly& p1, Div div) {
  checkLevel(r.Level(), r.MaxLevel());
  BorrowedPoly tmp(*r.Pool()->UintPool(), r.Level());
  r.INTT(p0, tmp.get());
  Ring at = r;
  for (int k = 0; k < nbRescales; ++k) {
    div(at, tmp.get(), tmp.get());
    at = at.AtLevel(at.Level() - 1);
  }
  at.NTT(tmp.get(), p1);
}

}  // namespace

void Ring::DivFloorByLastModulusMany(int nbRescales, const Poly& p0, Poly& buff, Poly& p1) const {
  if (nbRescales == 0) return copyUnlessEqual(level_, p0, p1);
  if (nbRescales == 1) return DivFloorByLastModulus(p0, p1);
  divideMany(*this, nbRescales, p0, buff, p1,
             [](const Ring& at, const Poly& in, Poly& out) { at.DivFloorByLastModulus(in, out); });
}

void Ring::DivRoundByLastModulusMany(int nbRescales, const Poly& p0, Poly& buff, Poly& p1) const {
  if (nbRescales == 0) return copyUnlessEqual(level_, p0, p1);
  if (nbRescales == 1) return DivRoundByLastModulus(p0, p1);
  divideMany(*this, nbRescales, p0, buff, p1,
             [](const Ring& at, const Poly& in, Poly& out) { at.DivRoundByLastModulus(in, out); });
}

void Ring::DivFloorByLastModulusManyNTT(int nbRescales, const Poly& p0, Poly& p1) const {
  if (nbRescales == 0) return copyUnlessEqual(level_, p0, p1);
  divideManyNTT(*this, nbRescales, p0, p1,
                [](const Ring& at, const Poly& in, Poly& out) { at.DivFloorByLastModulus(in, out); });
}

void Ring::DivRoundByLastModulusManyNTT(int nbRescales, const Poly& p0, Poly& /*buff*/, Poly& p1) const {
  if (nbRescales == 0) return copyUnlessEqual(level_, p0, p1);
  if (nbRescales == 1) return DivRoundByLastModulusNTT(p0, p1);
  divideManyNTT(*this, nbRescales, p0, p1,
                [](const Ring& at, const Poly& in, Poly& out) { at.DivRoundByLastModulus(in, out); });
}

}  // namespace lattice::ring
