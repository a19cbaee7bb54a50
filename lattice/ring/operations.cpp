// Ring methods that apply one coefficient kernel to rows 0..level, with the constants of
// sub-ring i for row i, and the few operations that are not plain coefficient maps.
#include <algorithm>
#include <vector>

#include "lattice/ring/coeff_kernels.h"
#include "lattice/ring/rings.h"
#include "lattice/utils/slices.h"

namespace lattice::ring {

namespace {

// An RNS scalar holds one entry per row 0..level.
template <typename... S>
inline void checkEntries(int entries, const S&... scalars) {
  (detail::checkRows(static_cast<size_t>(entries), scalars.size()), ...);
}

// Reduces a big integer into [0, q) with GMP's floor remainder, so negative values land on a
// non-negative residue; for example v = -3 and q = 17 give 14, not -3.
uint64_t bigMod(const mpz_class& v, uint64_t q) {
  return static_cast<uint64_t>(mpz_fdiv_ui(v.get_mpz_t(), static_cast<unsigned long>(q)));
}

}  // namespace

// Reports, with both row counts, that a polynomial has fewer rows than an operation needs; Shift
// calls it when p2 has fewer rows than p1.
void polyTooFewRows(int have, int need) {
  Panicf("polynomial has %d rows, the ring level needs %d", have, need);
}

// p3 = kernel(p1, p2) per row, for kernels of shape (p1, p2, p3, q, mredconstant).
#define LATTICE_RING_MONTGOMERY3(Method, kernel)                                 \
  void Ring::Method(const Poly& p1, const Poly& p2, Poly& p3) const {            \
    checkLevels(p1);                                                             \
    checkLevels(p2);                                                             \
    checkLevels(p3);                                                             \
    for (int i = 0; i <= level_; ++i) {                                          \
      const SubRing& s = sub(i);                                                 \
      kernel(p1.Coeffs[i], p2.Coeffs[i], p3.Coeffs[i], s.Modulus, s.MRedConstant); \
    }                                                                            \
  }

// Same per-row loop as the Montgomery form above, but the kernel receives each sub-ring's Barrett
// constant instead of its Montgomery one.
#define LATTICE_RING_BARRETT3(Method, kernel)                                     \
  void Ring::Method(const Poly& p1, const Poly& p2, Poly& p3) const {             \
    checkLevels(p1);                                                              \
    checkLevels(p2);                                                              \
    checkLevels(p3);                                                              \
    for (int i = 0; i <= level_; ++i) {                                           \
      const SubRing& s = sub(i);                                                  \
      kernel(p1.Coeffs[i], p2.Coeffs[i], p3.Coeffs[i], s.Modulus, s.BRedConstant); \
    }                                                                             \
  }

// Two-operand variant: p2 = kernel(p1) row by row, with the Barrett constant of sub-ring i for row
// i.
#define LATTICE_RING_BARRETT2(Method, kernel)                        \
  void Ring::Method(const Poly& p1, Poly& p2) const {                \
    checkLevels(p1);                                                 \
    checkLevels(p2);                                                 \
    for (int i = 0; i <= level_; ++i) {                              \
      const SubRing& s = sub(i);                                     \
      kernel(p1.Coeffs[i], p2.Coeffs[i], s.Modulus, s.BRedConstant); \
    }                                                                \
  }

// All three polynomials are checked against the ring level before any row is written; row i is
// then added modulo the modulus of sub-ring i.
void Ring::Add(const Poly& p1, const Poly& p2, Poly& p3) const {
  checkLevels(p1);
  checkLevels(p2);
  checkLevels(p3);
  for (int i = 0; i <= level_; ++i) addvec(p1.Coeffs[i], p2.Coeffs[i], p3.Coeffs[i], sub(i).Modulus);
}

// The kernel is given no modulus, so the sums are left unreduced and can reach or pass q; a later
// Reduce brings them back under q.
void Ring::AddLazy(const Poly& p1, const Poly& p2, Poly& p3) const {
  checkLevels(p1);
  checkLevels(p2);
  checkLevels(p3);
  for (int i = 0; i <= level_; ++i) addlazyvec(p1.Coeffs[i], p2.Coeffs[i], p3.Coeffs[i]);
}

void Ring::Sub(const Poly& p1, const Poly& p2, Poly& p3) const {
  checkLevels(p1);
  checkLevels(p2);
  checkLevels(p3);
  for (int i = 0; i <= level_; ++i) subvec(p1.Coeffs[i], p2.Coeffs[i], p3.Coeffs[i], sub(i).Modulus);
}

// Unlike AddLazy, this kernel still receives the modulus of each row.
void Ring::SubLazy(const Poly& p1, const Poly& p2, Poly& p3) const {
  checkLevels(p1);
  checkLevels(p2);
  checkLevels(p3);
  for (int i = 0; i <= level_; ++i)
    sublazyvec(p1.Coeffs[i], p2.Coeffs[i], p3.Coeffs[i], sub(i).Modulus);
}

// Row i of p2 becomes the negation of row i of p1 modulo sub-ring i's modulus.
void Ring::Neg(const Poly& p1, Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  for (int i = 0; i <= level_; ++i) negvec(p1.Coeffs[i], p2.Coeffs[i], sub(i).Modulus);
}

// Reduce and MForm and their lazy forms need only the Barrett constant, so they share the
// two-operand macro.
LATTICE_RING_BARRETT2(Reduce, reducevec)
LATTICE_RING_BARRETT2(ReduceLazy, reducelazyvec)
LATTICE_RING_BARRETT2(MForm, mformvec)
LATTICE_RING_BARRETT2(MFormLazy, mformlazyvec)

void Ring::IMForm(const Poly& p1, Poly& p2) const {
  // IMForm leaves Montgomery form and needs the Montgomery constant; the two-operand macro passes
  // the Barrett constant, so it is written out here.
  checkLevels(p1);
  checkLevels(p2);
  for (int i = 0; i <= level_; ++i) {
    const SubRing& s = sub(i);
    imformvec(p1.Coeffs[i], p2.Coeffs[i], s.Modulus, s.MRedConstant);
  }
}

// Each line expands to a full Ring method whose body runs the named kernel over rows 0..level_.
LATTICE_RING_BARRETT3(MulCoeffsBarrett, mulcoeffsbarrettvec)
LATTICE_RING_BARRETT3(MulCoeffsBarrettLazy, mulcoeffsbarrettlazyvec)
LATTICE_RING_BARRETT3(MulCoeffsBarrettThenAdd, mulcoeffsthenaddvec)
LATTICE_RING_BARRETT3(MulCoeffsBarrettThenAddLazy, mulcoeffsbarrettthenaddlazyvec)

LATTICE_RING_MONTGOMERY3(MulCoeffsMontgomery, mulcoeffsmontgomeryvec)
LATTICE_RING_MONTGOMERY3(MulCoeffsMontgomeryLazy, mulcoeffsmontgomerylazyvec)
LATTICE_RING_MONTGOMERY3(MulCoeffsMontgomeryThenAdd, mulcoeffsmontgomerythenaddvec)
LATTICE_RING_MONTGOMERY3(MulCoeffsMontgomeryThenAddLazy, mulcoeffsmontgomerythenaddlazyvec)
LATTICE_RING_MONTGOMERY3(MulCoeffsMontgomeryLazyThenAddLazy, mulcoeffsmontgomerylazythenaddlazyvec)
LATTICE_RING_MONTGOMERY3(MulCoeffsMontgomeryThenSub, mulcoeffsmontgomerythensubvec)
LATTICE_RING_MONTGOMERY3(MulCoeffsMontgomeryThenSubLazy, mulcoeffsmontgomerythensublazyvec)
LATTICE_RING_MONTGOMERY3(MulCoeffsMontgomeryLazyThenSubLazy, mulcoeffsmontgomerylazythensublazyvec)
LATTICE_RING_MONTGOMERY3(MulCoeffsMontgomeryLazyThenNeg, mulcoeffsmontgomerylazythenNegvec)

#undef LATTICE_RING_MONTGOMERY3
#undef LATTICE_RING_BARRETT3
#undef LATTICE_RING_BARRETT2

// ---- scalars ------------------------------------------------------------------------------

void Ring::AddScalar(const Poly& p1, uint64_t scalar, Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  for (int i = 0; i <= level_; ++i) addscalarvec(p1.Coeffs[i], scalar, p2.Coeffs[i], sub(i).Modulus);
}

void Ring::SubScalar(const Poly& p1, uint64_t scalar, Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  for (int i = 0; i <= level_; ++i) subscalarvec(p1.Coeffs[i], scalar, p2.Coeffs[i], sub(i).Modulus);
}

void Ring::MulScalar(const Poly& p1, uint64_t scalar, Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  for (int i = 0; i <= level_; ++i) {
    const SubRing& s = sub(i);
    // The scalar is put into Montgomery form for each modulus, so the Montgomery kernel's division
    // by the Montgomery factor cancels and each coefficient gets the plain product p1 * scalar mod
    // q.
    const uint64_t sm = ring::MForm(scalar, s.Modulus, s.BRedConstant);
    mulscalarmontgomeryvec(p1.Coeffs[i], sm, p2.Coeffs[i], s.Modulus, s.MRedConstant);
  }
}

void Ring::MulScalarThenAdd(const Poly& p1, uint64_t scalar, Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  for (int i = 0; i <= level_; ++i) {
    const SubRing& s = sub(i);
    // Same conversion as MulScalar; the kernel adds the product into the existing contents of p2
    // instead of overwriting them.
    const uint64_t sm = ring::MForm(scalar, s.Modulus, s.BRedConstant);
    mulscalarmontgomerythenaddvec(p1.Coeffs[i], sm, p2.Coeffs[i], s.Modulus, s.MRedConstant);
  }
}

void Ring::MulScalarThenSub(const Poly& p1, uint64_t scalar, Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  for (int i = 0; i <= level_; ++i) {
    const SubRing& s = sub(i);
    // Subtraction is done by adding the product with the additive inverse: for q = 17 and scalar
    // 5, neg = 12, so p2 + p1 * 12 equals p2 - p1 * 5 mod 17.
    const uint64_t neg = s.Modulus - BRedAdd(scalar, s.Modulus, s.BRedConstant);
    const uint64_t sm = ring::MForm(neg, s.Modulus, s.BRedConstant);
    mulscalarmontgomerythenaddvec(p1.Coeffs[i], sm, p2.Coeffs[i], s.Modulus, s.MRedConstant);
  }
}

void Ring::MulRNSScalarMontgomery(const Poly& p1, const RNSScalar& scalar, Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  // The scalar needs one entry per row 0..level_; unlike MulScalar, the entries reach the
  // Montgomery kernel unconverted, so for a plain product they are expected already in Montgomery
  // form, for example from MFormRNSScalar.
  checkEntries(level_ + 1, scalar);
  for (int i = 0; i <= level_; ++i) {
    const SubRing& s = sub(i);
    mulscalarmontgomeryvec(p1.Coeffs[i], scalar[i], p2.Coeffs[i], s.Modulus, s.MRedConstant);
  }
}

// The big integer is reduced separately under each row's modulus, so it may be any size or sign.
void Ring::AddScalarBigint(const Poly& p1, const mpz_class& scalar, Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  for (int i = 0; i <= level_; ++i) {
    const uint64_t q = sub(i).Modulus;
    addscalarvec(p1.Coeffs[i], bigMod(scalar, q), p2.Coeffs[i], q);
  }
}

void Ring::SubScalarBigint(const Poly& p1, const mpz_class& scalar, Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  for (int i = 0; i <= level_; ++i) {
    const uint64_t q = sub(i).Modulus;
    subscalarvec(p1.Coeffs[i], bigMod(scalar, q), p2.Coeffs[i], q);
  }
}

// Reduces the big scalar under each modulus and then converts it to Montgomery form, as MulScalar
// does with a word-sized scalar.
void Ring::MulScalarBigint(const Poly& p1, const mpz_class& scalar, Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  for (int i = 0; i <= level_; ++i) {
    const SubRing& s = sub(i);
    const uint64_t sm = ring::MForm(bigMod(scalar, s.Modulus), s.Modulus, s.BRedConstant);
    mulscalarmontgomeryvec(p1.Coeffs[i], sm, p2.Coeffs[i], s.Modulus, s.MRedConstant);
  }
}

void Ring::MulScalarBigintThenAdd(const Poly& p1, const mpz_class& scalar, Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  for (int i = 0; i <= level_; ++i) {
    const SubRing& s = sub(i);
    const uint64_t sm = ring::MForm(bigMod(scalar, s.Modulus), s.Modulus, s.BRedConstant);
    mulscalarmontgomerythenaddvec(p1.Coeffs[i], sm, p2.Coeffs[i], s.Modulus, s.MRedConstant);
  }
}

namespace {

// The two halves of row i: words 0..N/2 - 1 and N/2..N - 1.
struct Halves {
  // Read-only views of the first and second halves of one row of the input polynomial.
  RowIn in0, in1;
  // Writable views of the matching halves of the same row of the output polynomial.
  RowOut out0, out1;
};

// Views onto row i rather than copies; both rows are checked against n first, and for n = 8 the
// first half is words 0..3 and the second is words 4..7.
Halves halves(const Poly& p1, Poly& p2, int i, size_t n) {
  const size_t h = n / 2;
  detail::checkRows(n, p1.Coeffs[i].size());
  detail::checkRows(n, p2.Coeffs[i].size());
  RowIn a(p1.Coeffs[i].data(), n);
  RowOut b(p2.Coeffs[i].data(), n);
  return {a.first(h), a.subspan(h), b.first(h), b.subspan(h)};
}

}  // namespace

// Row i of p1 gets scalar0[i] added to its first half and scalar1[i] added to its second half,
// each modulo sub-ring i's modulus; the scalar entries are used as given.
void Ring::AddDoubleRNSScalar(const Poly& p1, const RNSScalar& scalar0, const RNSScalar& scalar1,
                              Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  checkEntries(level_ + 1, scalar0, scalar1);
  const size_t n = static_cast<size_t>(N());
  for (int i = 0; i <= level_; ++i) {
    const uint64_t q = sub(i).Modulus;
    Halves h = halves(p1, p2, i, n);
    addscalarvec(h.in0, scalar0[i], h.out0, q);
    addscalarvec(h.in1, scalar1[i], h.out1, q);
  }
}

// Same split as AddDoubleRNSScalar, with subtraction on each half.
void Ring::SubDoubleRNSScalar(const Poly& p1, const RNSScalar& scalar0, const RNSScalar& scalar1,
                              Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  checkEntries(level_ + 1, scalar0, scalar1);
  const size_t n = static_cast<size_t>(N());
  for (int i = 0; i <= level_; ++i) {
    const uint64_t q = sub(i).Modulus;
    Halves h = halves(p1, p2, i, n);
    subscalarvec(h.in0, scalar0[i], h.out0, q);
    subscalarvec(h.in1, scalar1[i], h.out1, q);
  }
}

// Unlike MulRNSScalarMontgomery, each entry is converted with MForm before the Montgomery kernel,
// so the entries here are plain residues and the halves receive plain products.
void Ring::MulDoubleRNSScalar(const Poly& p1, const RNSScalar& scalar0, const RNSScalar& scalar1,
                              Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  checkEntries(level_ + 1, scalar0, scalar1);
  const size_t n = static_cast<size_t>(N());
  for (int i = 0; i <= level_; ++i) {
    const SubRing& s = sub(i);
    Halves h = halves(p1, p2, i, n);
    mulscalarmontgomeryvec(h.in0, ring::MForm(scalar0[i], s.Modulus, s.BRedConstant), h.out0,
                           s.Modulus, s.MRedConstant);
    mulscalarmontgomeryvec(h.in1, ring::MForm(scalar1[i], s.Modulus, s.BRedConstant), h.out1,
                           s.Modulus, s.MRedConstant);
  }
}

// Same per-half scalars as MulDoubleRNSScalar, but the products are added into p2.
void Ring::MulDoubleRNSScalarThenAdd(const Poly& p1, const RNSScalar& scalar0,
                                     const RNSScalar& scalar1, Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  checkEntries(level_ + 1, scalar0, scalar1);
  const size_t n = static_cast<size_t>(N());
  for (int i = 0; i <= level_; ++i) {
    const SubRing& s = sub(i);
    Halves h = halves(p1, p2, i, n);
    mulscalarmontgomerythenaddvec(h.in0, ring::MForm(scalar0[i], s.Modulus, s.BRedConstant),
                                  h.out0, s.Modulus, s.MRedConstant);
    mulscalarmontgomerythenaddvec(h.in1, ring::MForm(scalar1[i], s.Modulus, s.BRedConstant),
                                  h.out1, s.Modulus, s.MRedConstant);
  }
}

// The same word vector multiplies every row, so its entries are combined as given with each row's
// modulus and Montgomery constant.
void Ring::MulByVectorMontgomery(const Poly& p1, std::span<const uint64_t> vector, Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  for (int i = 0; i <= level_; ++i) {
    const SubRing& s = sub(i);
    mulcoeffsmontgomeryvec(p1.Coeffs[i], vector, p2.Coeffs[i], s.Modulus, s.MRedConstant);
  }
}

// Adds the Montgomery product into p2 without the final reduction.
void Ring::MulByVectorMontgomeryThenAddLazy(const Poly& p1, std::span<const uint64_t> vector,
                                            Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  for (int i = 0; i <= level_; ++i) {
    const SubRing& s = sub(i);
    mulcoeffsmontgomerythenaddlazyvec(p1.Coeffs[i], vector, p2.Coeffs[i], s.Modulus,
                                      s.MRedConstant);
  }
}

// ---- operations that are not plain coefficient maps -------------------------------------

void Ring::MultByMonomial(const Poly& p1, int64_t k, Poly& p2) const {
  checkLevels(p1);
  checkLevels(p2);
  const size_t n = static_cast<size_t>(N());
  // Multiplying by X^(2N) changes nothing in this ring, so k is taken modulo 2N with a mask, which
  // needs N to be a power of two; a negative k wraps through two's complement, so N = 8 and k = -1
  // give shift = 15.
  uint64_t shift = static_cast<uint64_t>(k) & (2 * n - 1);
  if (shift == 0) {
    p2.CopyLvl(level_, p1);
    return;
  }
  // Temporary rows: p1 may be p2.
  std::vector<std::vector<uint64_t>> tmp(static_cast<size_t>(level_ + 1));
  // X^N acts as -1, so a shift of N or more becomes a negation followed by a shift of shift - N;
  // in the example above this gives -X^7.
  const bool negate = shift >= n;
  if (negate) shift -= n;
  for (int i = 0; i <= level_; ++i) {
    const uint64_t q = sub(i).Modulus;
    detail::checkRows(n, p1.Coeffs[i].size());
    detail::checkRows(n, p2.Coeffs[i].size());
    // Copies the N words of row i before p2 is written, because p2 may be p1.
    tmp[i].assign(p1.Coeffs[i].begin(), p1.Coeffs[i].begin() + static_cast<ptrdiff_t>(n));
    if (negate) negvec(tmp[i], tmp[i], q);
    const uint64_t* t = tmp[i].data();
    uint64_t* out = p2.Coeffs[i].data();
    // Coefficients pushed past X^(N-1) come back at the low end negated; for shift = 1, out[0] = q
    // - t[N-1].
    for (size_t j = 0; j < shift; ++j) out[j] = q - t[j + n - shift];
    // The remaining coefficients only move up by shift places.
    for (size_t j = shift; j < n; ++j) out[j] = t[j - shift];
  }
}

// Evaluates the sum of p1[i] * scalar^i into p2 by Horner's rule; for terms a, b, c and scalar x
// the result is (c * x + b) * x + a, computed row by row modulo each sub-ring's modulus.
void Ring::EvalPolyScalar(std::span<const Poly> p1, uint64_t scalar, Poly& p2) const {
  if (p1.empty()) Panicf("cannot EvalPolyScalar: the sequence of polynomials is empty");
  for (const Poly& p : p1) checkLevels(p);
  // p2 may be one of the terms: Horner overwrites p2 first, so that term is read from a
  // copy taken before.
  Poly saved;
  // Only terms before the last one need a saved copy, because the last term is read by the first
  // Copy before p2 changes.
  for (size_t i = 0; i + 1 < p1.size(); ++i) {
    if (&p1[i] == &p2) saved = p2.CopyNew();
  }
  // Picks the saved copy whenever a term is the output polynomial itself.
  auto term = [&](size_t i) -> const Poly& { return &p1[i] == &p2 ? saved : p1[i]; };
  p2.Copy(p1.back());
  // Each step multiplies the running value by the scalar and then adds the next lower term.
  for (size_t i = p1.size() - 1; i > 0; --i) {
    MulScalar(p2, scalar, p2);
    Add(p2, term(i - 1), p2);
  }
}

void Ring::Shift(const Poly& p1, int k, Poly& p2) const {
  (void)state();
  // p2 needs at least as many rows as p1, because the loop below runs over every row of p1 rather
  // than stopping at level_.
  if (p2.Coeffs.size() < p1.Coeffs.size()) polyTooFewRows(p2.Level() + 1, p1.Level() + 1);
  // Each row of p1 is rotated by k into the matching row of p2.
  for (size_t i = 0; i < p1.Coeffs.size(); ++i) utils::RotateSliceAllocFree(p1.Coeffs[i], k, p2.Coeffs[i]);
}

// Lifts polSmall to the larger degree by writing each of its coefficients into gap consecutive
// slots of polLarge; with nSmall = 4 and N = 16, gap = 4 and src[1] fills dst[4..7].
void Ring::MapSmallDimensionToLargerDimensionNTT(const Poly& polSmall, Poly& polLarge) const {
  checkLevels(polLarge);
  const int rows = level_ + 1;
  // polSmall needs one row for each level 0..level_.
  checkPolyRows(polSmall, rows);
  // The slots of a degree n repeat N / n times: n, the length of row 0, must divide N.
  const size_t nLarge = static_cast<size_t>(N());
  const size_t nSmall = polSmall.Coeffs[0].size();
  if (nSmall == 0 || nLarge % nSmall != 0) {
    Panicf("cannot MapSmallDimensionToLargerDimensionNTT: input ring degree %zu does not divide the ring degree %zu",
           nSmall, nLarge);
  }
  // Every row of polSmall must have the same length as row 0.
  for (int j = 1; j < rows; ++j) detail::checkRows(nSmall, polSmall.Coeffs[j].size());
  const size_t gap = nLarge / nSmall;
  for (int j = 0; j < rows; ++j) {
    const auto& src = polSmall.Coeffs[j];
    auto& dst = polLarge.Coeffs[j];
    for (size_t i = 0; i < nSmall; ++i) {
      std::fill_n(dst.begin() + static_cast<ptrdiff_t>(i * gap), gap, src[i]);
    }
  }
}

// ---- RNS scalars --------------------------------------------------------------------------

RNSScalar Ring::NewRNSScalar() const { return RNSScalar(static_cast<size_t>(rows()), 0); }

// Each entry below level_ + 1 holds v reduced under the modulus of that row.
RNSScalar Ring::NewRNSScalarFromUInt64(uint64_t v) const {
  RNSScalar s(static_cast<size_t>(rows()));
  for (int i = 0; i <= level_; ++i) s[i] = BRedAdd(v, sub(i).Modulus, sub(i).BRedConstant);
  return s;
}

// Floor reduction keeps each entry in [0, q) for negative inputs as well.
RNSScalar Ring::NewRNSScalarFromBigint(const mpz_class& v) const {
  RNSScalar s(static_cast<size_t>(rows()));
  for (int i = 0; i <= level_; ++i) s[i] = bigMod(v, sub(i).Modulus);
  return s;
}

// Converts each entry to Montgomery form, as MulRNSScalarMontgomery expects its entries.
void Ring::MFormRNSScalar(const RNSScalar& s1, RNSScalar& s2) const {
  checkEntries(rows(), s1, s2);
  for (int i = 0; i <= level_; ++i) s2[i] = ring::MForm(s1[i], sub(i).Modulus, sub(i).BRedConstant);
}

// Gives each entry's additive inverse as q minus the entry, which assumes the entries are already
// below q.
void Ring::NegRNSScalar(const RNSScalar& s1, RNSScalar& s2) const {
  checkEntries(rows(), s1, s2);
  for (int i = 0; i <= level_; ++i) s2[i] = sub(i).Modulus - s1[i];
}

// When s1[i] < s2[i] the modulus is added first so the unsigned result does not wrap; for q = 17,
// 3 - 5 gives 15.
void Ring::SubRNSScalar(const RNSScalar& s1, const RNSScalar& s2, RNSScalar& sOut) const {
  checkEntries(rows(), s1, s2, sOut);
  for (int i = 0; i <= level_; ++i) {
    sOut[i] = s1[i] < s2[i] ? s1[i] + sub(i).Modulus - s2[i] : s1[i] - s2[i];
  }
}

// Montgomery reduction without the final correction: the product carries a factor of the inverse
// Montgomery factor and can be left at or above q, so it is the plain product only when one
// operand is in Montgomery form.
void Ring::MulRNSScalar(const RNSScalar& s1, const RNSScalar& s2, RNSScalar& sOut) const {
  checkEntries(rows(), s1, s2, sOut);
  for (int i = 0; i <= level_; ++i) {
    sOut[i] = MRedLazy(s1[i], s2[i], sub(i).Modulus, sub(i).MRedConstant);
  }
}

// Replaces each entry with itself raised to q - 2, which is its inverse modulo q when q is prime;
// an entry of 0 stays 0.
void Ring::Inverse(RNSScalar& a) const {
  checkEntries(rows(), a);
  for (int i = 0; i <= level_; ++i) {
    const SubRing& s = sub(i);
    a[i] = ModexpMontgomery(a[i], static_cast<int64_t>(s.Modulus - 2), s.Modulus, s.MRedConstant,
                            s.BRedConstant);
  }
}

}  // namespace lattice::ring
