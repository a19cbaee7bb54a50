/*
 * Applies Galois automorphisms X -> X^g to ring polynomials, row by row over the ring's levels. In
 * the NTT domain AutomorphismNTTIndex turns g into a slot table, and the Ring methods hand each
 * row to permuteNTTRow or permuteNTTRowThenAddLazy, which share the bounds-checked gather. In
 * coefficient form Automorphism scatters coefficient i to position g*i reduced by the ring's wrap
 * length, negated once per odd number of wraps. An even g stops both paths before any output is
 * written.
 */
#include "lattice/ring/automorphism.h"

#include <bit>

#include "lattice/ring/coeff_kernels.h"
#include "lattice/ring/rings.h"
#include "lattice/utils/bits.h"

namespace lattice::ring {

namespace {

[[noreturn]] void badIndex(size_t i, uint64_t v, size_t len) {
  Panicf("automorphism index %zu holds %llu, outside a row of %zu words", i,
         static_cast<unsigned long long>(v), len);
}

// Stops on the first entry of index[from .. from + 8) at or above len.
[[noreturn]] void findBadIndex(std::span<const uint64_t> index, size_t from, size_t to, size_t len) {
  for (size_t i = from; i < to; ++i) {
    if (index[i] >= len) badIndex(i, index[i], len);
  }
  Panicf("automorphism index out of range");
}

// The gather, eight slots per step with one bounds test per block. Rows are powers of
// two, so an entry is out of range exactly when it has a bit above the row mask.
template <bool Add>
void gather(std::span<const uint64_t> in, std::span<const uint64_t> index, std::span<uint64_t> out,
            size_t n) {
  detail::checkRows(n, index.size());
  detail::checkRows(n, out.size());
  const size_t len = in.size();
  const uint64_t* src = in.data();
  const uint64_t* idx = index.data();
  uint64_t* dst = out.data();
  // len = 0 has no single bit, so it takes the compare path, where every entry counts as bad. For
  // len = 16, high is ~15, and entry 16 (bit 4 set) is caught.
  const bool pow2 = std::has_single_bit(len);
  const uint64_t high = pow2 ? ~static_cast<uint64_t>(len - 1) : 0;
  size_t i = 0;
  // A full block of eight is checked before any of its slots is written, so a bad entry stops the
  // program with that block untouched; the last n mod 8 slots go one at a time below.
  for (; i + 8 <= n; i += 8) {
    const uint64_t i0 = idx[i], i1 = idx[i + 1], i2 = idx[i + 2], i3 = idx[i + 3];
    const uint64_t i4 = idx[i + 4], i5 = idx[i + 5], i6 = idx[i + 6], i7 = idx[i + 7];
    const bool bad = pow2 ? (((i0 | i1 | i2 | i3 | i4 | i5 | i6 | i7) & high) != 0)
                          : (i0 >= len || i1 >= len || i2 >= len || i3 >= len || i4 >= len ||
                             i5 >= len || i6 >= len || i7 >= len);
    if (bad) [[unlikely]]
      findBadIndex(index, i, i + 8, len);
    // The Add form does no modular reduction: with both operands below q the slot ends below 2q.
    if constexpr (Add) {
      dst[i] += src[i0];
      dst[i + 1] += src[i1];
      dst[i + 2] += src[i2];
      dst[i + 3] += src[i3];
      dst[i + 4] += src[i4];
      dst[i + 5] += src[i5];
      dst[i + 6] += src[i6];
      dst[i + 7] += src[i7];
    } else {
      dst[i] = src[i0];
      dst[i + 1] = src[i1];
      dst[i + 2] = src[i2];
      dst[i + 3] = src[i3];
      dst[i + 4] = src[i4];
      dst[i + 5] = src[i5];
      dst[i + 6] = src[i6];
      dst[i + 7] = src[i7];
    }
  }
  for (; i < n; ++i) {
    if (idx[i] >= len) badIndex(i, idx[i], len);
    if constexpr (Add) {
      dst[i] += src[idx[i]];
    } else {
      dst[i] = src[idx[i]];
    }
  }
}

}  // namespace

void checkGaloisElement(uint64_t galEl) {
  // An even element maps X to no unit of the ring: the permutation it gives is no
  // automorphism and its result is silently wrong.
  if ((galEl & 1) == 0) Panicf("invalid Galois element %llu: it must be odd", static_cast<unsigned long long>(galEl));
}

Result<std::vector<uint64_t>> AutomorphismNTTIndex(int N, uint64_t NthRoot, uint64_t GalEl) {
  if (N < 0 || (N & (N - 1)) != 0) return Unexpected(Error("N must be a power of two"));
  if ((NthRoot & (NthRoot - 1)) != 0) return Unexpected(Error("NthRoot must be w power of two"));
  checkGaloisElement(GalEl);
  std::vector<uint64_t> index(static_cast<size_t>(N));
  // For NthRoot at most 2 the table is N zeros, returned before b is computed.
  if (NthRoot <= 2) return index;
  const uint64_t mask = NthRoot - 1;
  const uint64_t b = static_cast<uint64_t>(std::bit_width(NthRoot) - 2);  // log2(NthRoot) - 1
  for (int i = 0; i < N; ++i) {
    // Worked: N 8, NthRoot 16, GalEl 5, i 1: b 3, rev(1) 4, e 9, 45 & 15 = 13, t 12, t >> 1 = 6,
    // rev(6) 3, so index[1] = 3. Odd GalEl times odd e stays odd, so t never wraps below zero.
    const uint64_t e = 2 * utils::BitReverse64(static_cast<uint64_t>(i), b) + 1;
    const uint64_t t = ((GalEl * e) & mask) - 1;
    index[i] = utils::BitReverse64(t >> 1, b);
  }
  return index;
}

void permuteNTTRow(std::span<const uint64_t> in, std::span<const uint64_t> index,
                   std::span<uint64_t> out, size_t n) {
  gather<false>(in, index, out, n);
}

void permuteNTTRowThenAddLazy(std::span<const uint64_t> in, std::span<const uint64_t> index,
                              std::span<uint64_t> out, size_t n) {
  gather<true>(in, index, out, n);
}

void Ring::AutomorphismNTT(const Poly& polIn, uint64_t gen, Poly& polOut) const {
  auto index = AutomorphismNTTIndex(N(), NthRoot(), gen);
  if (!index) throw Panic(index.error().Message());
  AutomorphismNTTWithIndex(polIn, *index, polOut);
}

void Ring::AutomorphismNTTWithIndex(const Poly& polIn, std::span<const uint64_t> index,
                                    Poly& polOut) const {
  checkLevels(polIn);
  checkLevels(polOut);
  const size_t n = static_cast<size_t>(N());
  for (int j = 0; j <= level_; ++j) permuteNTTRow(polIn.Coeffs[j], index, polOut.Coeffs[j], n);
}

void Ring::AutomorphismNTTWithIndexThenAddLazy(const Poly& polIn, std::span<const uint64_t> index,
                                               Poly& polOut) const {
  checkLevels(polIn);
  checkLevels(polOut);
  const size_t n = static_cast<size_t>(N());
  for (int j = 0; j <= level_; ++j)
    permuteNTTRowThenAddLazy(polIn.Coeffs[j], index, polOut.Coeffs[j], n);
}

void Ring::Automorphism(const Poly& polIn, uint64_t gen, Poly& polOut) const {
  checkLevels(polIn);
  checkLevels(polOut);
  const uint64_t n = static_cast<uint64_t>(N());
  const int logN = LogN();
  checkGaloisElement(gen);
  for (int j = 0; j <= level_; ++j) {
    // Every row's length is checked before any row is written, so a short row stops the program
    // with polOut unchanged.
    detail::checkRows(n, polIn.Coeffs[j].size());
    detail::checkRows(n, polOut.Coeffs[j].size());
  }
  if (Type() == ConjugateInvariant) {
    // N coefficients of a polynomial modulo X^(2N) + 1 with a_(2N - i) = -a_i: sources
    // i >= N read coefficient 2N - i with one more sign flip.
    const uint64_t mask = 2 * n - 1;
    for (int j = 0; j <= level_; ++j) {
      const uint64_t q = sub(j).Modulus;
      const uint64_t* in = polIn.Coeffs[j].data();
      uint64_t* out = polOut.Coeffs[j].data();
      // i = n never reads in[2n - i] = in[n]: odd gen puts gen*n at n modulo 2n, so that step is
      // skipped by the k >= n test.
      for (uint64_t i = 0; i < 2 * n; ++i) {
        const uint64_t t = gen * i;
        const uint64_t k = t & mask;
        if (k >= n) continue;
        // Bit logN + 1 of t counts wraps past 2n, each flipping the sign since X^(2n) = -1. Odd
        // gen permutes residues modulo 2n, so each k below n gets one write.
        uint64_t sign = (t >> (logN + 1)) & 1;
        uint64_t v;
        if (i < n) {
          v = in[i];
        } else {
          v = in[2 * n - i];
          sign ^= 1;
        }
        out[k] = sign ? q - v : v;
      }
    }
    return;
  }
  const uint64_t mask = n - 1;
  for (int j = 0; j <= level_; ++j) {
    const uint64_t q = sub(j).Modulus;
    const uint64_t* in = polIn.Coeffs[j].data();
    uint64_t* out = polOut.Coeffs[j].data();
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t t = gen * i;
      const uint64_t v = in[i];
      // Worked, n 8, gen 5: i 2 gives t 10, slot 2, bit 3 set, so out[2] = q - c2. A zero input
      // negates to q, so outputs lie in [0, q].
      out[t & mask] = ((t >> logN) & 1) ? q - v : v;
    }
  }
}

}  // namespace lattice::ring
