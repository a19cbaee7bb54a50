/*
 * Runs the AVX-512 bodies of the digit kernels on eight 64-bit lanes at a time. It splits a row
 * into digit rows, sums the products of digit rows with pairs of key rows (taken either from
 * separate rows or from a block packed by packAVX512), and packs those key pairs. The vector loops
 * cover only whole blocks of eight. decomposeAVX512 returns how far it got, while both sums finish
 * their tails with the one-coefficient steps of digit_kernels_steps.h, so the last words match the
 * scalar formulas. imform8 is the lane-wise form of IMForm used by both sums.
 */
#include "lattice/ring/digit_kernels_avx512.h"

#include <immintrin.h>

#include "lattice/ring/digit_kernels_steps.h"
#include "lattice/ring/modular_reduction.h"


namespace lattice::ring::detail {

using RowIn = std::span<const uint64_t>;

namespace {

// IMForm of eight sums: h = hi(lo(x·mred)·q) from 32-bit halves (exact for q below 2^32:
// the partial sum stays below 2^64), then q - h, or 0 when h = 0.
inline __m512i imform8(__m512i x, __m512i q, __m512i mred) {
  // m = x·mred mod 2^64 in each lane, since mullo keeps only the low 64 bits of the product.
  const __m512i m = _mm512_mullo_epi64(x, mred);
  // mul_epu32 reads only the low 32 bits of each lane, so this is lo32(m)·q, and q below 2^32
  // enters whole.
  const __m512i lo = _mm512_mul_epu32(m, q);
  const __m512i hi = _mm512_mul_epu32(_mm512_srli_epi64(m, 32), q);
  // m·q = hi·2^32 + lo, so h = floor(m·q / 2^64); hi + (lo >> 32) is at most (2^32-1)^2 + 2^32 - 1
  // = 2^64 - 2^32, which cannot wrap.
  const __m512i h = _mm512_srli_epi64(_mm512_add_epi64(hi, _mm512_srli_epi64(lo, 32)), 32);
  // Lanes where h = 0 give 0 rather than q, which keeps every result below q.
  const __mmask8 nz = _mm512_test_epi64_mask(h, h);
  return _mm512_maskz_sub_epi64(nz, q, h);
}

}  // namespace

size_t decomposeAVX512(const uint64_t* x, const int* shifts, uint64_t* const* out, size_t g,
                      uint64_t mask, size_t n) {
  const __m512i M = _mm512_set1_epi64(static_cast<long long>(mask));
  // Local copies, which the stores cannot alias: the loop keeps them in registers.
  __m128i count[kDigitGroup];
  uint64_t* rows[kDigitGroup];
  // g must not exceed kDigitGroup, the size of the local arrays.
  for (size_t j = 0; j < g; ++j) {
    // _mm512_srl_epi64 zeroes a lane when the count is 64 or more, which matches digitAt's 0 for
    // those shifts.
    count[j] = _mm_cvtsi32_si128(shifts[j]);
    rows[j] = out[j];
  }
  size_t i = 0;
  // With n = 20 this covers coefficients 0 to 15 and returns 16, so the caller does the last four.
  for (; i + 8 <= n; i += 8) {
    const __m512i v = _mm512_loadu_si512(x + i);
    for (size_t j = 0; j < g; ++j) {
      _mm512_storeu_si512(rows[j] + i, _mm512_and_si512(_mm512_srl_epi64(v, count[j]), M));
    }
  }
  return i;
}

void sumAVX512(const uint64_t* const* d, const uint64_t* const* k0, const uint64_t* const* k1,
             size_t terms, const uint64_t* s0, const uint64_t* s1, uint64_t* a0, uint64_t* a1,
             size_t n, bool imform, uint64_t q, uint64_t mred) {
  const __m512i Q = _mm512_set1_epi64(static_cast<long long>(q));
  const __m512i MRED = _mm512_set1_epi64(static_cast<long long>(mred));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // A null start row starts the sum at 0. A start row that is also the output works, because
    // each block is loaded before it is stored at the same index.
    __m512i x0 = s0 ? _mm512_loadu_si512(s0 + i) : _mm512_setzero_si512();
    __m512i x1 = s1 ? _mm512_loadu_si512(s1 + i) : _mm512_setzero_si512();
    for (size_t t = 0; t < terms; ++t) {
      const __m512i v = _mm512_loadu_si512(d[t] + i);
      // mul_epu32 forms the full 64-bit product of the low 32 bits, as lo32 does in sumStep, and
      // the sums wrap mod 2^64.
      x0 = _mm512_add_epi64(x0, _mm512_mul_epu32(v, _mm512_loadu_si512(k0[t] + i)));
      x1 = _mm512_add_epi64(x1, _mm512_mul_epu32(v, _mm512_loadu_si512(k1[t] + i)));
    }
    if (imform) {
      x0 = imform8(x0, Q, MRED);
      x1 = imform8(x1, Q, MRED);
    }
    _mm512_storeu_si512(a0 + i, x0);
    _mm512_storeu_si512(a1 + i, x1);
  }
  // For n = 13, coefficients 0 to 7 go through the vector loop and 8 to 12 through sumStep.
  for (; i < n; ++i) sumStep(d, k0, k1, terms, s0, s1, a0, a1, i, imform, q, mred);
}

void sumPackedAVX512(const uint64_t* const* d, size_t c, const uint64_t* words, size_t size,
                   size_t terms, size_t firstTerm, const uint64_t* s0, const uint64_t* s1,
                   uint64_t* a0, uint64_t* a1, size_t n, bool imform, uint64_t q,
                   uint64_t mred) {
  const __m512i Q = _mm512_set1_epi64(static_cast<long long>(q));
  const __m512i MRED = _mm512_set1_epi64(static_cast<long long>(mred));
  // Each group of eight coefficients takes eight words per term of the block, so stride words.
  const size_t stride = 8 * terms;
  // g is term firstTerm's line in group 0 and moves one group per block of eight.
  const uint64_t* g = words + 8 * firstTerm;
  // A key block comes from memory in a rotation: each group asks for the lines of the
  // group a page ahead, up to the end of words (size words).
  size_t ahead = packedAheadStart(firstTerm, stride);
  size_t i = 0;
  // ahead advances with g, so the prefetch stays the same distance past the reads.
  for (; i + 8 <= n; i += 8, g += stride, ahead += stride) {
    prefetchPackedGroup(words, ahead, stride, size);
    __m512i x0 = s0 ? _mm512_loadu_si512(s0 + i) : _mm512_setzero_si512();
    __m512i x1 = s1 ? _mm512_loadu_si512(s1 + i) : _mm512_setzero_si512();
    for (size_t t = 0; t < c; ++t) {
      const __m512i v = _mm512_loadu_si512(d[t] + i);
      // The low halves are key0, the high halves key1; the products read the low 32 bits.
      const __m512i k = _mm512_loadu_si512(g + 8 * t);
      x0 = _mm512_add_epi64(x0, _mm512_mul_epu32(v, k));
      // Shifting right by 32 brings key1's half into the low 32 bits that mul_epu32 reads.
      x1 = _mm512_add_epi64(x1, _mm512_mul_epu32(v, _mm512_srli_epi64(k, 32)));
    }
    if (imform) {
      x0 = imform8(x0, Q, MRED);
      x1 = imform8(x1, Q, MRED);
    }
    _mm512_storeu_si512(a0 + i, x0);
    _mm512_storeu_si512(a1 + i, x1);
  }
  // After the loop i is a multiple of eight and g points at coefficient i's group, which is the
  // layout sumPackedStep expects.
  for (; i < n; ++i) sumPackedStep(d, c, g, s0, s1, a0, a1, i, imform, q, mred);
}

void packAVX512(std::span<const RowIn> key0, std::span<const RowIn> key1, size_t groups,
                uint64_t* words) {
  const size_t terms = key0.size();
  const __m512i LO = _mm512_set1_epi64(0xffffffff);
  for (size_t gi = 0; gi < groups; ++gi) {
    // Group gi starts at word gi·8·terms, and term t sits at offset 8t inside it; with 3 terms,
    // group 1 starts at word 24.
    uint64_t* g = words + gi * 8 * terms;
    for (size_t t = 0; t < terms; ++t) {
      const __m512i a = _mm512_and_si512(_mm512_loadu_si512(key0[t].data() + 8 * gi), LO);
      // The left shift drops key1's high 32 bits, so the two halves do not overlap.
      const __m512i b = _mm512_slli_epi64(_mm512_loadu_si512(key1[t].data() + 8 * gi), 32);
      _mm512_storeu_si512(g + 8 * t, _mm512_or_si512(a, b));
    }
  }
}

}  // namespace lattice::ring::detail
