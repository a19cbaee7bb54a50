// The high half of 64-bit products on eight AVX-512 lanes, shared by the kernels that
// need exact 64 x 64 -> 128-bit products (there is no such instruction).
#pragma once

#include <immintrin.h>

namespace lattice::ring::detail {

// hi(a * b) per lane for any 64-bit words, from four 32-bit products; bh = b >> 32.
__attribute__((target("avx512f"), always_inline)) inline __m512i mulHi64x8(__m512i a, __m512i b, __m512i bh) {
  const __m512i ah = _mm512_srli_epi64(a, 32);
  const __m512i ll = _mm512_mul_epu32(a, b);
  const __m512i lh = _mm512_mul_epu32(a, bh);
  const __m512i hl = _mm512_mul_epu32(ah, b);
  const __m512i hh = _mm512_mul_epu32(ah, bh);
  const __m512i t = _mm512_add_epi64(_mm512_srli_epi64(ll, 32), lh);
  const __m512i u = _mm512_add_epi64(_mm512_and_si512(t, _mm512_set1_epi64(0xFFFFFFFF)), hl);
  return _mm512_add_epi64(_mm512_add_epi64(hh, _mm512_srli_epi64(t, 32)), _mm512_srli_epi64(u, 32));
}

}  // namespace lattice::ring::detail
