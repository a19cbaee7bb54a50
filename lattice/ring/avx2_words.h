// Helpers on four 64-bit AVX2 lanes shared by the vector kernels. AVX2 has neither a
// 64 x 64-bit multiplication nor unsigned 64-bit compares: the products are built from
// 32-bit ones (_mm256_mul_epu32 for the full 64-bit product of the low halves,
// _mm256_mullo_epi32 for two low halves of cross products at once), the compares from
// signed ones on words with the top bit flipped.
#pragma once

#include <immintrin.h>

#include <cstdint>

#define LATTICE_AVX2_WORDS_INLINE __attribute__((always_inline)) inline

namespace lattice::ring::detail {

LATTICE_AVX2_WORDS_INLINE __m256i bcast4(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
LATTICE_AVX2_WORDS_INLINE __m256i load4(const uint64_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
LATTICE_AVX2_WORDS_INLINE void store4(uint64_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// x with the 32-bit halves of each lane swapped: the second operand of mulLo64x4.
LATTICE_AVX2_WORDS_INLINE __m256i swapHalves4(__m256i x) { return _mm256_shuffle_epi32(x, 0xB1); }

// ((a + b) << 32) mod 2^64 per lane, for c holding a in the low and b in the high half.
LATTICE_AVX2_WORDS_INLINE __m256i crossSum4(__m256i c) {
  const __m256i hi = _mm256_set1_epi64x(static_cast<long long>(0xFFFFFFFF00000000ULL));
  return _mm256_add_epi64(_mm256_slli_epi64(c, 32), _mm256_and_si256(c, hi));
}

// lo(a * b) per lane for any 64-bit words; bs = swapHalves4(b).
LATTICE_AVX2_WORDS_INLINE __m256i mulLo64x4(__m256i a, __m256i b, __m256i bs) {
  return _mm256_add_epi64(_mm256_mul_epu32(a, b), crossSum4(_mm256_mullo_epi32(a, bs)));
}

// hi(a * b) less 0, 1 or 2 per lane, from three 32-bit products: the product of the low
// halves and the carries of the cross products' low halves are left out; bh = b >> 32.
LATTICE_AVX2_WORDS_INLINE __m256i mulHiEst64x4(__m256i a, __m256i b, __m256i bh) {
  const __m256i ah = _mm256_srli_epi64(a, 32);
  const __m256i lh = _mm256_mul_epu32(a, bh);
  const __m256i hl = _mm256_mul_epu32(ah, b);
  const __m256i hh = _mm256_mul_epu32(ah, bh);
  return _mm256_add_epi64(_mm256_add_epi64(hh, _mm256_srli_epi64(lh, 32)), _mm256_srli_epi64(hl, 32));
}

// The top bit of each lane: words xor'ed with it order as signed words as they do unsigned.
LATTICE_AVX2_WORDS_INLINE __m256i top4() { return _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL)); }

// All ones where x > y as unsigned words.
LATTICE_AVX2_WORDS_INLINE __m256i cmpGtU64x4(__m256i x, __m256i y) {
  return _mm256_cmpgt_epi64(_mm256_xor_si256(x, top4()), _mm256_xor_si256(y, top4()));
}

// min(x, x - q) as unsigned words: x - q when x >= q, else x (the wrapped difference
// exceeds x), the scalar CRed and cred for any words.
LATTICE_AVX2_WORDS_INLINE __m256i cred4(__m256i x, __m256i q) {
  const __m256i d = _mm256_sub_epi64(x, q);
  return _mm256_blendv_epi8(x, d, cmpGtU64x4(x, d));
}

// Whether some of the first n words (n a multiple of 4) is at or above bound.
LATTICE_AVX2_WORDS_INLINE bool anyAtLeast64x4(const uint64_t* p, int n, uint64_t bound) {
  // x >= bound exactly when x ^ top > (bound - 1) ^ top as signed words (bound > 0).
  if (bound == 0) return n > 0;
  const __m256i b = _mm256_set1_epi64x(static_cast<long long>((bound - 1) ^ 0x8000000000000000ULL));
  const __m256i t = top4();
  __m256i a0 = _mm256_setzero_si256(), a1 = a0;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 4));
    a0 = _mm256_or_si256(a0, _mm256_cmpgt_epi64(_mm256_xor_si256(x0, t), b));
    a1 = _mm256_or_si256(a1, _mm256_cmpgt_epi64(_mm256_xor_si256(x1, t), b));
  }
  for (; i < n; i += 4) {
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    a0 = _mm256_or_si256(a0, _mm256_cmpgt_epi64(_mm256_xor_si256(x0, t), b));
  }
  const __m256i a = _mm256_or_si256(a0, a1);
  return !_mm256_testz_si256(a, a);
}

}  // namespace lattice::ring::detail
