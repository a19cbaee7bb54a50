// The AVX2 inner loop of the packed sums, shared by the packed digit sums
// (digit_kernels_avx2.cpp) and the folded sum (digit_fold_avx2.cpp): the products of the
// terms and the key lines of one group of eight coefficients.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "lattice/ring/avx2_words.h"

namespace lattice::ring::detail {

// The high halves of four words p[0..3] in the low halves of the lanes. kPastEnd: the four
// bytes after p[3] may be read, and a load 4 bytes on takes the place of a shift.
template <bool kPastEnd>
__attribute__((always_inline)) inline __m256i highHalves4(const uint64_t* p) {
  if constexpr (kPastEnd) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reinterpret_cast<const char*>(p) + 4));
  } else {
    return _mm256_srli_epi64(load4(p), 32);
  }
}

// Adds the products of c terms over the group of eight coefficients from i, with key lines
// g (8 words a term: key0 in the low, key1 in the high halves), to x0, y0 (coefficients
// i..i+3 and i+4..i+7 of the first sum) and x1, y1 (the second); the products read the
// low 32 bits. kPastEnd: the block of lines goes on after this group's (highHalves4).
template <bool kPastEnd>
__attribute__((always_inline)) inline void sumPackedGroupAVX2(const uint64_t* const* d, size_t c,
                                                              const uint64_t* g, size_t i,
                                                              __m256i& x0, __m256i& y0,
                                                              __m256i& x1, __m256i& y1) {
  for (size_t t = 0; t < c; ++t) {
    const __m256i v = load4(d[t] + i), u = load4(d[t] + i + 4);
    const __m256i k = load4(g + 8 * t), l = load4(g + 8 * t + 4);
    x0 = _mm256_add_epi64(x0, _mm256_mul_epu32(v, k));
    y0 = _mm256_add_epi64(y0, _mm256_mul_epu32(u, l));
    x1 = _mm256_add_epi64(x1, _mm256_mul_epu32(v, highHalves4<kPastEnd>(g + 8 * t)));
    y1 = _mm256_add_epi64(y1, _mm256_mul_epu32(u, highHalves4<kPastEnd>(g + 8 * t + 4)));
  }
}

}  // namespace lattice::ring::detail
