// Coefficient-wise kernels on one row of residues modulo one prime q.
//
// Every kernel walks its first argument from index 0 to its end; the other rows must be
// at least as long (checked once, on entry). Outputs may be the same row as an input:
// each word is read before it is written. Each kernel states its input and output ranges
// ("reduced" is [0, q)); q is accepted as a representation of zero wherever an input is
// said to be reduced, and a product with a reduced operand tolerates any 64-bit other
// operand. Montgomery products are x * y * 2^-64 mod q; Barrett products are plain.
//
// The loops are plain and branch-free; the products use the inlined word steps of
// modular_reduction.h. The additive and Montgomery kernels take the AVX-512 path of
// coeff_kernels_avx512.h or the AVX2 path of coeff_kernels_avx2.h when the CPU level cap
// allows it (same words, eight or four lanes at a time; cpu_features.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lattice/ring/coeff_kernels_avx512.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/utils/errors.h"

namespace lattice::ring {

// Minimum row length for which the kernels are used; rows are multiples of it.
inline constexpr int MinimumRingDegreeForLoopUnrolledOperations = 8;

namespace detail {

[[noreturn]] void kernelRowTooShort(size_t need, size_t have);

// The vector paths of the additive and Montgomery kernels under the CPU level cap
// (cpu_features.h): AVX-512 (coeff_kernels_avx512.h) for rows of eight words or more,
// else AVX2 (coeff_kernels_avx2.h; Montgomery for moduli below 2^32) for rows of four or
// more. Each runs the whole row and returns true, or returns false for the scalar loop.
bool additiveVector(AddOp op, const uint64_t* a, const uint64_t* b, uint64_t s, uint64_t* c, size_t n, uint64_t q);
bool montgomeryRowVector(MontOp op, const uint64_t* a, const uint64_t* b, uint64_t* c, size_t n, uint64_t q,
                         uint64_t mredconstant);
bool montgomeryScalarVector(MontOp op, const uint64_t* a, uint64_t s, uint64_t* c, size_t n, uint64_t q,
                            uint64_t mredconstant);

inline void checkRows(size_t n, size_t other) {
  if (other < n) [[unlikely]]
    kernelRowTooShort(n, other);
}

// a - q when a >= q, else a, without a branch: for a < q the wrapped a - q exceeds a.
inline uint64_t cred(uint64_t a, uint64_t q) {
  uint64_t d = a - q;
  return d < a ? d : a;
}

}  // namespace detail

using RowIn = std::span<const uint64_t>;
using RowOut = std::span<uint64_t>;

// ---- additive kernels ------------------------------------------------------------------

// p3 = p1 + p2 mod q. In: reduced. Out: reduced.
inline void addvec(RowIn p1, RowIn p2, RowOut p3, uint64_t q) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  if (detail::additiveVector(detail::AddOp::Add, p1.data(), p2.data(), 0, p3.data(), n, q)) return;
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j) c[j] = detail::cred(a[j] + b[j], q);
}

// p3 = p1 + p2. In: reduced. Out: [0, 2q).
inline void addlazyvec(RowIn p1, RowIn p2, RowOut p3) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  if (detail::additiveVector(detail::AddOp::AddLazy, p1.data(), p2.data(), 0, p3.data(), n, 0)) return;
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j) c[j] = a[j] + b[j];
}

// p3 = p1 + q - p2 mod q. In: reduced (p2 may be q). Out: reduced.
inline void subvec(RowIn p1, RowIn p2, RowOut p3, uint64_t q) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  if (detail::additiveVector(detail::AddOp::Sub, p1.data(), p2.data(), 0, p3.data(), n, q)) return;
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j) c[j] = detail::cred(a[j] + q - b[j], q);
}

// p3 = p1 + q - p2. In: p1 reduced, p2 in [0, q]. Out: [0, 2q).
inline void sublazyvec(RowIn p1, RowIn p2, RowOut p3, uint64_t q) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  if (detail::additiveVector(detail::AddOp::SubLazy, p1.data(), p2.data(), 0, p3.data(), n, q)) return;
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j) c[j] = a[j] + q - b[j];
}

// p2 = q - p1. In: [0, q]. Out: (0, q] for reduced input: 0 becomes q.
inline void negvec(RowIn p1, RowOut p2, uint64_t q) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  if (detail::additiveVector(detail::AddOp::Neg, p1.data(), nullptr, 0, p2.data(), n, q)) return;
  const uint64_t* a = p1.data();
  uint64_t* c = p2.data();
  for (size_t j = 0; j < n; ++j) c[j] = q - a[j];
}

// p2 = p1 + s mod q. In: p1 reduced, s < q. Out: reduced.
inline void addscalarvec(RowIn p1, uint64_t s, RowOut p2, uint64_t q) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  if (detail::additiveVector(detail::AddOp::AddScalar, p1.data(), nullptr, s, p2.data(), n, q)) return;
  const uint64_t* a = p1.data();
  uint64_t* c = p2.data();
  for (size_t j = 0; j < n; ++j) c[j] = detail::cred(a[j] + s, q);
}

// p2 = p1 + s. Out: unreduced (the caller bounds the sum).
inline void addscalarlazyvec(RowIn p1, uint64_t s, RowOut p2) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  const uint64_t* a = p1.data();
  uint64_t* c = p2.data();
  for (size_t j = 0; j < n; ++j) c[j] = a[j] + s;
}

// p2 = s + 2q - p1. In: p1 <= 2q. Out: unreduced, below s + 2q + 1.
inline void addscalarlazythenNegTwoModuluslazyvec(RowIn p1, uint64_t s, RowOut p2, uint64_t q) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  const uint64_t* a = p1.data();
  uint64_t* c = p2.data();
  const uint64_t t = s + 2 * q;
  for (size_t j = 0; j < n; ++j) c[j] = t - a[j];
}

// p2 = p1 + q - s mod q. In: p1 reduced, s < q. Out: reduced.
inline void subscalarvec(RowIn p1, uint64_t s, RowOut p2, uint64_t q) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  if (detail::additiveVector(detail::AddOp::SubScalar, p1.data(), nullptr, s, p2.data(), n, q)) return;
  const uint64_t* a = p1.data();
  uint64_t* c = p2.data();
  const uint64_t t = q - s;
  for (size_t j = 0; j < n; ++j) c[j] = detail::cred(a[j] + t, q);
}

// ---- reductions and domain changes ----------------------------------------------------

// p2 = p1 mod q. In: any word. Out: reduced.
inline void reducevec(RowIn p1, RowOut p2, uint64_t q, const BarrettConstant& bredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  const uint64_t* a = p1.data();
  uint64_t* c = p2.data();
  for (size_t j = 0; j < n; ++j) c[j] = BRedAdd(a[j], q, bredconstant);
}

// p2 = p1 mod q, lazily. In: any word. Out: [0, 2q).
inline void reducelazyvec(RowIn p1, RowOut p2, uint64_t q, const BarrettConstant& bredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  const uint64_t* a = p1.data();
  uint64_t* c = p2.data();
  for (size_t j = 0; j < n; ++j) c[j] = BRedAddLazy(a[j], q, bredconstant);
}

// p2 = p1 * 2^64 mod q. In: any word. Out: reduced.
inline void mformvec(RowIn p1, RowOut p2, uint64_t q, const BarrettConstant& bredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  const uint64_t* a = p1.data();
  uint64_t* c = p2.data();
  for (size_t j = 0; j < n; ++j) c[j] = MForm(a[j], q, bredconstant);
}

// p2 = p1 * 2^64 mod q, lazily. In: any word. Out: [0, 2q).
inline void mformlazyvec(RowIn p1, RowOut p2, uint64_t q, const BarrettConstant& bredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  const uint64_t* a = p1.data();
  uint64_t* c = p2.data();
  for (size_t j = 0; j < n; ++j) c[j] = MFormLazy(a[j], q, bredconstant);
}

// p2 = p1 * 2^-64 mod q. In: any word. Out: reduced.
inline void imformvec(RowIn p1, RowOut p2, uint64_t q, uint64_t mredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  const uint64_t* a = p1.data();
  uint64_t* c = p2.data();
  for (size_t j = 0; j < n; ++j) c[j] = IMForm(a[j], q, mredconstant);
}

// ---- raw products ----------------------------------------------------------------------

// p3 = p1 * p2 (wrapping). Out: raw.
inline void mulcoeffslazyvec(RowIn p1, RowIn p2, RowOut p3) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j) c[j] = a[j] * b[j];
}

// p3 += p1 * p2 (wrapping). Out: raw.
inline void mulcoeffslazythenaddlazyvec(RowIn p1, RowIn p2, RowOut p3) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j) c[j] += a[j] * b[j];
}

// ---- Barrett products (plain products; any 64-bit operands) --------------------------

// p3 = p1 * p2 mod q. Out: reduced.
inline void mulcoeffsbarrettvec(RowIn p1, RowIn p2, RowOut p3, uint64_t q,
                                const BarrettConstant& bredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j) c[j] = BRed(a[j], b[j], q, bredconstant);
}

// p3 = p1 * p2 mod q, lazily. Out: [0, 2q).
inline void mulcoeffsbarrettlazyvec(RowIn p1, RowIn p2, RowOut p3, uint64_t q,
                                    const BarrettConstant& bredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j) c[j] = BRedLazy(a[j], b[j], q, bredconstant);
}

// p3 = p3 + p1 * p2 mod q. In: p3 reduced. Out: reduced.
inline void mulcoeffsthenaddvec(RowIn p1, RowIn p2, RowOut p3, uint64_t q,
                                const BarrettConstant& bredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j) c[j] = detail::cred(c[j] + BRed(a[j], b[j], q, bredconstant), q);
}

// p3 += p1 * p2 mod q. Out: p3 + [0, q), unreduced.
inline void mulcoeffsbarrettthenaddlazyvec(RowIn p1, RowIn p2, RowOut p3, uint64_t q,
                                           const BarrettConstant& bredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j) c[j] += BRed(a[j], b[j], q, bredconstant);
}

// ---- Montgomery products (one operand reduced, the other any word) -------------------

// p3 = p1 * p2 * 2^-64 mod q. Out: reduced.
inline void mulcoeffsmontgomeryvec(RowIn p1, RowIn p2, RowOut p3, uint64_t q, uint64_t mredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  if (detail::montgomeryRowVector(detail::MontOp::Mul, p1.data(), p2.data(), p3.data(),
                                  n, q, mredconstant))
    return;
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j) c[j] = MRed(a[j], b[j], q, mredconstant);
}

// p3 = p1 * p2 * 2^-64 mod q, lazily. Out: [1, 2q - 1] (a zero product gives q).
inline void mulcoeffsmontgomerylazyvec(RowIn p1, RowIn p2, RowOut p3, uint64_t q,
                                       uint64_t mredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  if (detail::montgomeryRowVector(detail::MontOp::MulLazy, p1.data(), p2.data(), p3.data(),
                                  n, q, mredconstant))
    return;
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j) c[j] = MRedLazy(a[j], b[j], q, mredconstant);
}

// p3 = p3 + MRed(p1, p2) mod q. In: p3 reduced. Out: reduced.
inline void mulcoeffsmontgomerythenaddvec(RowIn p1, RowIn p2, RowOut p3, uint64_t q,
                                          uint64_t mredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  if (detail::montgomeryRowVector(detail::MontOp::ThenAdd, p1.data(), p2.data(), p3.data(),
                                  n, q, mredconstant))
    return;
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j) c[j] = detail::cred(c[j] + MRed(a[j], b[j], q, mredconstant), q);
}

// p3 += MRed(p1, p2). Out: p3 + [0, q), unreduced.
inline void mulcoeffsmontgomerythenaddlazyvec(RowIn p1, RowIn p2, RowOut p3, uint64_t q,
                                              uint64_t mredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  if (detail::montgomeryRowVector(detail::MontOp::ThenAddLazy, p1.data(), p2.data(), p3.data(),
                                  n, q, mredconstant))
    return;
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j) c[j] += MRed(a[j], b[j], q, mredconstant);
}

// p3 += MRedLazy(p1, p2). Out: p3 + [1, 2q - 1], unreduced.
inline void mulcoeffsmontgomerylazythenaddlazyvec(RowIn p1, RowIn p2, RowOut p3, uint64_t q,
                                                  uint64_t mredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  if (detail::montgomeryRowVector(detail::MontOp::LazyThenAddLazy, p1.data(), p2.data(), p3.data(),
                                  n, q, mredconstant))
    return;
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j) c[j] += MRedLazy(a[j], b[j], q, mredconstant);
}

// p3 = p3 - MRed(p1, p2) mod q. In: p3 reduced. Out: reduced.
inline void mulcoeffsmontgomerythensubvec(RowIn p1, RowIn p2, RowOut p3, uint64_t q,
                                          uint64_t mredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  if (detail::montgomeryRowVector(detail::MontOp::ThenSub, p1.data(), p2.data(), p3.data(),
                                  n, q, mredconstant))
    return;
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j)
    c[j] = detail::cred(c[j] + q - MRed(a[j], b[j], q, mredconstant), q);
}

// p3 += q - MRed(p1, p2). Out: p3 + (0, q], unreduced.
inline void mulcoeffsmontgomerythensublazyvec(RowIn p1, RowIn p2, RowOut p3, uint64_t q,
                                              uint64_t mredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  if (detail::montgomeryRowVector(detail::MontOp::ThenSubLazy, p1.data(), p2.data(), p3.data(),
                                  n, q, mredconstant))
    return;
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j) c[j] += q - MRed(a[j], b[j], q, mredconstant);
}

// p3 += 2q - MRedLazy(p1, p2). Out: p3 + [1, 2q - 1], unreduced.
inline void mulcoeffsmontgomerylazythensublazyvec(RowIn p1, RowIn p2, RowOut p3, uint64_t q,
                                                  uint64_t mredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  if (detail::montgomeryRowVector(detail::MontOp::LazyThenSubLazy, p1.data(), p2.data(), p3.data(),
                                  n, q, mredconstant))
    return;
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  const uint64_t twoq = 2 * q;
  for (size_t j = 0; j < n; ++j) c[j] += twoq - MRedLazy(a[j], b[j], q, mredconstant);
}

// p3 = 2q - MRedLazy(p1, p2). Out: [1, 2q - 1].
inline void mulcoeffsmontgomerylazythenNegvec(RowIn p1, RowIn p2, RowOut p3, uint64_t q,
                                              uint64_t mredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  if (detail::montgomeryRowVector(detail::MontOp::LazyThenNeg, p1.data(), p2.data(), p3.data(),
                                  n, q, mredconstant))
    return;
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  const uint64_t twoq = 2 * q;
  for (size_t j = 0; j < n; ++j) c[j] = twoq - MRedLazy(a[j], b[j], q, mredconstant);
}

// ---- products with a scalar (s in Montgomery form for a plain product) ---------------

// p3 = MRed(p1 + p2, s). In: s reduced, p1 + p2 any word. Out: reduced.
inline void addlazythenmulscalarmontgomeryvec(RowIn p1, RowIn p2, uint64_t s, RowOut p3, uint64_t q,
                                              uint64_t mredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  for (size_t j = 0; j < n; ++j) c[j] = MRed(a[j] + b[j], s, q, mredconstant);
}

// p2 = MRed(p1 + s0, s1). In: s1 reduced, p1 + s0 any word. Out: reduced.
inline void addscalarlazythenmulscalarmontgomeryvec(RowIn p1, uint64_t s0, uint64_t s1, RowOut p2,
                                                    uint64_t q, uint64_t mredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  const uint64_t* a = p1.data();
  uint64_t* c = p2.data();
  for (size_t j = 0; j < n; ++j) c[j] = MRed(a[j] + s0, s1, q, mredconstant);
}

// p2 = MRed(p1, s). In: s reduced. Out: reduced.
inline void mulscalarmontgomeryvec(RowIn p1, uint64_t s, RowOut p2, uint64_t q, uint64_t mredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  if (detail::montgomeryScalarVector(detail::MontOp::Mul, p1.data(), s, p2.data(), n, q, mredconstant)) return;
  const uint64_t* a = p1.data();
  uint64_t* c = p2.data();
  for (size_t j = 0; j < n; ++j) c[j] = MRed(a[j], s, q, mredconstant);
}

// p2 = MRedLazy(p1, s). In: s reduced. Out: [1, 2q - 1].
inline void mulscalarmontgomerylazyvec(RowIn p1, uint64_t s, RowOut p2, uint64_t q,
                                       uint64_t mredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  if (detail::montgomeryScalarVector(detail::MontOp::MulLazy, p1.data(), s, p2.data(), n, q, mredconstant)) return;
  const uint64_t* a = p1.data();
  uint64_t* c = p2.data();
  for (size_t j = 0; j < n; ++j) c[j] = MRedLazy(a[j], s, q, mredconstant);
}

// p2 = p2 + MRed(p1, s) mod q. In: p2 reduced, s reduced. Out: reduced.
inline void mulscalarmontgomerythenaddvec(RowIn p1, uint64_t s, RowOut p2, uint64_t q,
                                          uint64_t mredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  if (detail::montgomeryScalarVector(detail::MontOp::ThenAdd, p1.data(), s, p2.data(), n, q, mredconstant)) return;
  const uint64_t* a = p1.data();
  uint64_t* c = p2.data();
  for (size_t j = 0; j < n; ++j) c[j] = detail::cred(c[j] + MRed(a[j], s, q, mredconstant), q);
}

// p2 = MRed(p1, s1) + s0 mod q. In: s0 < q, s1 reduced. Out: reduced.
inline void mulscalarmontgomerythenaddscalarvec(RowIn p1, uint64_t s0, uint64_t s1, RowOut p2,
                                                uint64_t q, uint64_t mredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  const uint64_t* a = p1.data();
  uint64_t* c = p2.data();
  for (size_t j = 0; j < n; ++j) c[j] = detail::cred(MRed(a[j], s1, q, mredconstant) + s0, q);
}

// p3 = MRed(p1 + 2q - p2, s). In: p2 <= 2q, s reduced. Out: reduced.
inline void subthenmulscalarmontgomeryTwoModulusvec(RowIn p1, RowIn p2, uint64_t s, RowOut p3,
                                                    uint64_t q, uint64_t mredconstant) {
  const size_t n = p1.size();
  detail::checkRows(n, p2.size());
  detail::checkRows(n, p3.size());
  const uint64_t* a = p1.data();
  const uint64_t* b = p2.data();
  uint64_t* c = p3.data();
  const uint64_t twoq = 2 * q;
  for (size_t j = 0; j < n; ++j) c[j] = MRed(a[j] + twoq - b[j], s, q, mredconstant);
}

// ---- zeroing ---------------------------------------------------------------------------

// p1 = 0, every word.
inline void ZeroVec(RowOut p1) {
  uint64_t* c = p1.data();
  const size_t n = p1.size();
  for (size_t j = 0; j < n; ++j) c[j] = 0;
}

// ---- bit masking -----------------------------------------------------------------------

// p2 = (p1 >> w) & mask; all zero when w >= 64. A negative w stops the program.
void MaskVec(RowIn p1, int w, uint64_t mask, RowOut p2);

}  // namespace lattice::ring
