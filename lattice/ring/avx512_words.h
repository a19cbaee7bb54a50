// Helpers on eight 64-bit AVX-512 lanes shared by the vector kernels: the high half of
// 64 x 64-bit products (there is no such instruction), exact or a cheaper estimate, and
// the largest word of a row.
#pragma once

#include <cstdint>
#include <immintrin.h>

namespace lattice::ring::detail {

// hi(a * b) per lane for any 64-bit words, from four 32-bit products; bh = b >> 32.
__attribute__((always_inline)) inline __m512i mulHi64x8(__m512i a, __m512i b, __m512i bh) {
  const __m512i ah = _mm512_srli_epi64(a, 32);
  const __m512i ll = _mm512_mul_epu32(a, b);
  const __m512i lh = _mm512_mul_epu32(a, bh);
  const __m512i hl = _mm512_mul_epu32(ah, b);
  const __m512i hh = _mm512_mul_epu32(ah, bh);
  const __m512i t = _mm512_add_epi64(_mm512_srli_epi64(ll, 32), lh);
  const __m512i u = _mm512_add_epi64(_mm512_and_si512(t, _mm512_set1_epi64(0xFFFFFFFF)), hl);
  return _mm512_add_epi64(_mm512_add_epi64(hh, _mm512_srli_epi64(t, 32)), _mm512_srli_epi64(u, 32));
}

// hi(a * b) less 0, 1 or 2 per lane, from three 32-bit products: the product of the low
// halves and the carries of the cross products' low halves are left out; bh = b >> 32.
__attribute__((always_inline)) inline __m512i mulHiEst64x8(__m512i a, __m512i b, __m512i bh) {
  const __m512i ah = _mm512_srli_epi64(a, 32);
  const __m512i lh = _mm512_mul_epu32(a, bh);
  const __m512i hl = _mm512_mul_epu32(ah, b);
  const __m512i hh = _mm512_mul_epu32(ah, bh);
  return _mm512_add_epi64(_mm512_add_epi64(hh, _mm512_srli_epi64(lh, 32)), _mm512_srli_epi64(hl, 32));
}

// The largest of the first N words, N a multiple of 8.
__attribute__((always_inline)) inline uint64_t maxWord64x8(const uint64_t* p, int N) {
  __m512i m0 = _mm512_setzero_si512(), m1 = m0, m2 = m0, m3 = m0;
  int i = 0;
  for (; i + 32 <= N; i += 32) {
    m0 = _mm512_max_epu64(m0, _mm512_loadu_si512(p + i));
    m1 = _mm512_max_epu64(m1, _mm512_loadu_si512(p + i + 8));
    m2 = _mm512_max_epu64(m2, _mm512_loadu_si512(p + i + 16));
    m3 = _mm512_max_epu64(m3, _mm512_loadu_si512(p + i + 24));
  }
  for (; i < N; i += 8) m0 = _mm512_max_epu64(m0, _mm512_loadu_si512(p + i));
  return _mm512_reduce_max_epu64(_mm512_max_epu64(_mm512_max_epu64(m0, m1), _mm512_max_epu64(m2, m3)));
}

}  // namespace lattice::ring::detail
