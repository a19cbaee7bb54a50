/*
 * Computes the folded sum of digit_fold.cpp on AVX-512, eight coefficients per step, each reduced
 * by one 32-bit Montgomery step. It stops before a partial group of eight and returns where it
 * stopped for the scalar tail.
 */
#include "lattice/ring/digit_fold_avx512.h"

#include <immintrin.h>

#include "lattice/ring/digit_kernels_steps.h"

#define LATTICE_FOLD_AVX512_INLINE __attribute__((always_inline)) inline

namespace lattice::ring::detail {

namespace {

// montgomery32 on eight lanes.
LATTICE_FOLD_AVX512_INLINE __m512i montgomery32x8(__m512i x, __m512i q, __m512i qInvNeg) {
  const __m512i m = _mm512_mul_epu32(x, qInvNeg);
  const __m512i t = _mm512_srli_epi64(_mm512_add_epi64(x, _mm512_mul_epu32(m, q)), 32);
  // When t < q, t - q wraps to a large value and the minimum keeps t; otherwise it gives t - q.
  return _mm512_min_epu64(t, _mm512_sub_epi64(t, q));
}

}  // namespace

size_t foldedAVX512(const uint64_t* const* d, size_t c, const uint64_t* words, size_t size,
                    uint64_t* a0, uint64_t* a1, size_t n, uint64_t q, uint32_t qInvNeg) {
  const __m512i Q = _mm512_set1_epi64(static_cast<long long>(q));
  const __m512i QI = _mm512_set1_epi64(static_cast<long long>(qInvNeg));
  const size_t stride = 8 * c;
  const uint64_t* g = words;
  size_t ahead = packedAheadStart(0, stride);
  size_t i = 0;
  for (; i + 8 <= n; i += 8, g += stride, ahead += stride) {
    prefetchPackedGroup(words, ahead, stride, size);
    __m512i x0 = _mm512_setzero_si512(), x1 = x0;
    for (size_t t = 0; t < c; ++t) {
      const __m512i v = _mm512_loadu_si512(d[t] + i);
      const __m512i k = _mm512_loadu_si512(g + 8 * t);
      x0 = _mm512_add_epi64(x0, _mm512_mul_epu32(v, k));
      // _mm512_mul_epu32 reads each lane's low 32 bits, so k gives the key0 product and k shifted
      // by 32 the key1 product.
      x1 = _mm512_add_epi64(x1, _mm512_mul_epu32(v, _mm512_srli_epi64(k, 32)));
    }
    _mm512_storeu_si512(a0 + i, montgomery32x8(x0, Q, QI));
    _mm512_storeu_si512(a1 + i, montgomery32x8(x1, Q, QI));
  }
  return i;
}

}  // namespace lattice::ring::detail
