// The one-row forms of the coefficient kernels: each passes the sub-ring's modulus and
// Barrett or Montgomery constant to the kernel of the same words (coeff_kernels.h gives
// the ranges). They take the sub-ring as their first argument because SubRing itself
// only carries the constants and the transform. Scalars named scalarMont are expected
// in Montgomery form.
#pragma once

#include <cstdint>

#include "lattice/ring/coeff_kernels.h"
#include "lattice/ring/subring.h"

namespace lattice::ring {

inline void Add(const SubRing& s, RowIn p1, RowIn p2, RowOut p3) {
  addvec(p1, p2, p3, s.Modulus);
}

// The sub-ring is not used: the kernel gets no modulus, so no reduction modulo q happens in this
// sum.
inline void AddLazy(const SubRing&, RowIn p1, RowIn p2, RowOut p3) { addlazyvec(p1, p2, p3); }

inline void Sub(const SubRing& s, RowIn p1, RowIn p2, RowOut p3) {
  subvec(p1, p2, p3, s.Modulus);
}

// Unlike AddLazy, the modulus is passed here even though the result is left lazy.
inline void SubLazy(const SubRing& s, RowIn p1, RowIn p2, RowOut p3) {
  sublazyvec(p1, p2, p3, s.Modulus);
}

inline void Neg(const SubRing& s, RowIn p1, RowOut p2) {
  negvec(p1, p2, s.Modulus);
}

// Uses Barrett reduction with the constant computed for this modulus when the sub-ring was made.
// ReduceLazy below takes the same constant.
inline void Reduce(const SubRing& s, RowIn p1, RowOut p2) {
  reducevec(p1, p2, s.Modulus, s.BRedConstant);
}

inline void ReduceLazy(const SubRing& s, RowIn p1, RowOut p2) {
  reducelazyvec(p1, p2, s.Modulus, s.BRedConstant);
}

// No modulus or constant is passed, so no reduction modulo q can take place in this product. The
// same holds for the next function.
inline void MulCoeffsLazy(const SubRing&, RowIn p1, RowIn p2, RowOut p3) { mulcoeffslazyvec(p1, p2, p3); }

inline void MulCoeffsLazyThenAddLazy(const SubRing&, RowIn p1, RowIn p2, RowOut p3) { mulcoeffslazythenaddlazyvec(p1, p2, p3); }

// Barrett forms reduce the plain product of the two inputs, so neither operand needs to be in
// Montgomery form.
inline void MulCoeffsBarrett(const SubRing& s, RowIn p1, RowIn p2, RowOut p3) {
  mulcoeffsbarrettvec(p1, p2, p3, s.Modulus, s.BRedConstant);
}

inline void MulCoeffsBarrettLazy(const SubRing& s, RowIn p1, RowIn p2, RowOut p3) {
  mulcoeffsbarrettlazyvec(p1, p2, p3, s.Modulus, s.BRedConstant);
}

inline void MulCoeffsBarrettThenAdd(const SubRing& s, RowIn p1, RowIn p2, RowOut p3) {
  mulcoeffsthenaddvec(p1, p2, p3, s.Modulus, s.BRedConstant);
}

inline void MulCoeffsBarrettThenAddLazy(const SubRing& s, RowIn p1, RowIn p2, RowOut p3) {
  mulcoeffsbarrettthenaddlazyvec(p1, p2, p3, s.Modulus, s.BRedConstant);
}

// Montgomery reduction divides the product by the Montgomery factor. The result is therefore the
// plain product only when one operand is in Montgomery form, such as a root-table entry or a value
// passed through MForm.
inline void MulCoeffsMontgomery(const SubRing& s, RowIn p1, RowIn p2, RowOut p3) {
  mulcoeffsmontgomeryvec(p1, p2, p3, s.Modulus, s.MRedConstant);
}

inline void MulCoeffsMontgomeryLazy(const SubRing& s, RowIn p1, RowIn p2, RowOut p3) {
  mulcoeffsmontgomerylazyvec(p1, p2, p3, s.Modulus, s.MRedConstant);
}

inline void MulCoeffsMontgomeryThenAdd(const SubRing& s, RowIn p1, RowIn p2, RowOut p3) {
  mulcoeffsmontgomerythenaddvec(p1, p2, p3, s.Modulus, s.MRedConstant);
}

inline void MulCoeffsMontgomeryThenAddLazy(const SubRing& s, RowIn p1, RowIn p2, RowOut p3) {
  mulcoeffsmontgomerythenaddlazyvec(p1, p2, p3, s.Modulus, s.MRedConstant);
}

inline void MulCoeffsMontgomeryLazyThenAddLazy(const SubRing& s, RowIn p1, RowIn p2, RowOut p3) {
  mulcoeffsmontgomerylazythenaddlazyvec(p1, p2, p3, s.Modulus, s.MRedConstant);
}

inline void MulCoeffsMontgomeryThenSub(const SubRing& s, RowIn p1, RowIn p2, RowOut p3) {
  mulcoeffsmontgomerythensubvec(p1, p2, p3, s.Modulus, s.MRedConstant);
}

inline void MulCoeffsMontgomeryThenSubLazy(const SubRing& s, RowIn p1, RowIn p2, RowOut p3) {
  mulcoeffsmontgomerythensublazyvec(p1, p2, p3, s.Modulus, s.MRedConstant);
}

inline void MulCoeffsMontgomeryLazyThenSubLazy(const SubRing& s, RowIn p1, RowIn p2, RowOut p3) {
  mulcoeffsmontgomerylazythensublazyvec(p1, p2, p3, s.Modulus, s.MRedConstant);
}

inline void MulCoeffsMontgomeryLazyThenNeg(const SubRing& s, RowIn p1, RowIn p2, RowOut p3) {
  mulcoeffsmontgomerylazythenNegvec(p1, p2, p3, s.Modulus, s.MRedConstant);
}

inline void AddLazyThenMulScalarMontgomery(const SubRing& s, RowIn p1, RowIn p2, uint64_t scalarMont, RowOut p3) {
  addlazythenmulscalarmontgomeryvec(p1, p2, scalarMont, p3, s.Modulus, s.MRedConstant);
}

// scalar0 is added as a plain value and only scalarMont1 is in Montgomery form, so the
// multiplication returns the shifted row to plain form.
inline void AddScalarLazyThenMulScalarMontgomery(const SubRing& s, RowIn p1, uint64_t scalar0, uint64_t scalarMont1, RowOut p2) {
  addscalarlazythenmulscalarmontgomeryvec(p1, scalar0, scalarMont1, p2, s.Modulus, s.MRedConstant);
}

inline void AddScalar(const SubRing& s, RowIn p1, uint64_t scalar, RowOut p2) {
  addscalarvec(p1, scalar, p2, s.Modulus);
}

// Like AddLazy, this takes no modulus, so the sum is left unreduced.
inline void AddScalarLazy(const SubRing&, RowIn p1, uint64_t scalar, RowOut p2) { addscalarlazyvec(p1, scalar, p2); }

inline void AddScalarLazyThenNegTwoModulusLazy(const SubRing& s, RowIn p1, uint64_t scalar, RowOut p2) {
  addscalarlazythenNegTwoModuluslazyvec(p1, scalar, p2, s.Modulus);
}

inline void SubScalar(const SubRing& s, RowIn p1, uint64_t scalar, RowOut p2) {
  subscalarvec(p1, scalar, p2, s.Modulus);
}

inline void MulScalarMontgomery(const SubRing& s, RowIn p1, uint64_t scalarMont, RowOut p2) {
  mulscalarmontgomeryvec(p1, scalarMont, p2, s.Modulus, s.MRedConstant);
}

inline void MulScalarMontgomeryLazy(const SubRing& s, RowIn p1, uint64_t scalarMont, RowOut p2) {
  mulscalarmontgomerylazyvec(p1, scalarMont, p2, s.Modulus, s.MRedConstant);
}

inline void MulScalarMontgomeryThenAdd(const SubRing& s, RowIn p1, uint64_t scalarMont, RowOut p2) {
  mulscalarmontgomerythenaddvec(p1, scalarMont, p2, s.Modulus, s.MRedConstant);
}

// scalar0 is plain and scalarMont1 is in Montgomery form, as in
// AddScalarLazyThenMulScalarMontgomery.
inline void MulScalarMontgomeryThenAddScalar(const SubRing& s, RowIn p1, uint64_t scalar0, uint64_t scalarMont1, RowOut p2) {
  mulscalarmontgomerythenaddscalarvec(p1, scalar0, scalarMont1, p2, s.Modulus, s.MRedConstant);
}

inline void SubThenMulScalarMontgomeryTwoModulus(const SubRing& s, RowIn p1, RowIn p2, uint64_t scalarMont, RowOut p3) {
  subthenmulscalarmontgomeryTwoModulusvec(p1, p2, scalarMont, p3, s.Modulus, s.MRedConstant);
}

// Going into Montgomery form is a multiplication by the Montgomery factor modulo q. It is done
// with the Barrett constant, since the input is a plain value.
inline void MForm(const SubRing& s, RowIn p1, RowOut p2) {
  mformvec(p1, p2, s.Modulus, s.BRedConstant);
}

inline void MFormLazy(const SubRing& s, RowIn p1, RowOut p2) {
  mformlazyvec(p1, p2, s.Modulus, s.BRedConstant);
}

// This is the inverse of MForm and uses the Montgomery constant. The tests read root-table entries
// out of Montgomery form through the scalar IMForm in the same way.
inline void IMForm(const SubRing& s, RowIn p1, RowOut p2) {
  imformvec(p1, p2, s.Modulus, s.MRedConstant);
}


}  // namespace lattice::ring
