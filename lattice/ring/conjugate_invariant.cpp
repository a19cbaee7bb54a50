#include "lattice/ring/conjugate_invariant.h"

#include <algorithm>

#include "lattice/ring/automorphism.h"
#include "lattice/ring/coeff_kernels.h"

namespace lattice::ring {

namespace {

size_t row0(const Poly& p) { return p.Coeffs.empty() ? 0 : p.Coeffs[0].size(); }

}  // namespace

// Receiver: the conjugate-invariant ring, N its degree.
void Ring::UnfoldConjugateInvariantToStandard(const Poly& polyConjugateInvariant,
                                              Poly& polyStandard) const {
  const size_t n = static_cast<size_t>(N());
  if (row0(polyStandard) != 2 * row0(polyConjugateInvariant)) {
    Panicf("cannot UnfoldConjugateInvariantToStandard: ring degree of polyStandard must be twice "
           "the ring degree of polyConjugateInvariant");
  }
  checkLevels(polyConjugateInvariant);
  checkPolyShape(polyStandard, level_ + 1, 2 * n);
  for (int j = 0; j <= level_; ++j) {
    const auto& ci = polyConjugateInvariant.Coeffs[j];
    auto& st = polyStandard.Coeffs[j];
    if (st.data() != ci.data()) std::copy_n(ci.begin(), n, st.begin());
    for (size_t k = 0; k < n; ++k) st[n + k] = st[n - 1 - k];
  }
}

// Receiver: the conjugate-invariant ring, N its degree.
void Ring::FoldStandardToConjugateInvariant(const Poly& polyStandard,
                                            std::span<const uint64_t> permuteNTTIndexInv,
                                            Poly& polyConjugateInvariant) const {
  const size_t n = static_cast<size_t>(N());
  const size_t ci0 = row0(polyConjugateInvariant);
  const bool ok = polyConjugateInvariant.Coeffs.empty() ? polyStandard.Coeffs.empty()
                                                        : row0(polyStandard) == 2 * ci0;
  if (!ok) {
    Panicf("cannot FoldStandardToConjugateInvariant: Ring degree of polyStandard must be 2N and "
           "ring degree of polyConjugateInvariant must be N");
  }
  checkPolyShape(polyStandard, level_ + 1, 2 * n);
  AutomorphismNTTWithIndex(polyStandard, permuteNTTIndexInv, polyConjugateInvariant);
  for (int j = 0; j <= level_; ++j) {
    RowIn st = RowIn(polyStandard.Coeffs[j]).first(n);
    RowOut ci = RowOut(polyConjugateInvariant.Coeffs[j]).first(n);
    addvec(ci, st, ci, sub(j).Modulus);
  }
}

// Receiver: the ring whose level is used; N is the degree of polyStandard. The N
// coefficients are copied into entries 0..N-1 of each output row; entries N..2N-1
// receive, in the NTT domain, the mirror image of the first half (entry N + k from
// entry N - 1 - k, as unfolding writes it) and, in the coefficient domain, zeros.
void Ring::PadDefaultRingToConjugateInvariant(const Poly& polyStandard, bool IsNTT,
                                              Poly& polyConjugateInvariant) const {
  const size_t n = row0(polyStandard);
  if (row0(polyConjugateInvariant) != 2 * n) {
    Panicf("cannot PadDefaultRingToConjugateInvariant: polyConjugateInvariant degree must be "
           "twice the one of polyStandard");
  }
  // The degree is polyStandard's, not the receiver's.
  checkPolyShape(polyStandard, rows(), n);
  checkPolyShape(polyConjugateInvariant, rows(), 2 * n);
  for (int j = 0; j <= level_; ++j) {
    const auto& st = polyStandard.Coeffs[j];
    auto& ci = polyConjugateInvariant.Coeffs[j];
    if (ci.data() != st.data()) std::copy_n(st.begin(), n, ci.begin());
    if (IsNTT) {
      for (size_t k = 0; k < n; ++k) ci[n + k] = ci[n - 1 - k];
    } else {
      std::fill_n(ci.begin() + static_cast<ptrdiff_t>(n), n, uint64_t{0});
    }
  }
}

}  // namespace lattice::ring
