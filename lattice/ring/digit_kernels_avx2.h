// AVX2 paths of the digit kernels of digit_kernels.h, taken under CPUAtLeast(AVX2) where
// the AVX-512 paths are not: the same words as the scalar loops, four 64-bit lanes at a
// time. Callers check the rows; pointers and counts are those of the AVX-512 paths in
// digit_kernels.cpp (terms at most one pass, q below 2^32 wherever imform is set).
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "lattice/ring/avx2_words.h"
#include "lattice/ring/digit_kernels_steps.h"

namespace lattice::ring::detail {

// The high halves of four words p[0..3] in the low halves of the lanes. kPastEnd: the four
// bytes after p[3] may be read, and a load 4 bytes on takes the place of a shift.
template <bool kPastEnd>
__attribute__((target("avx2"), always_inline)) inline __m256i highHalves4(const uint64_t* p) {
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
__attribute__((target("avx2"), always_inline)) inline void sumPackedGroupAVX2(const uint64_t* const* d, size_t c,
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

// out[j][i] = (x[i] >> shifts[j]) & mask (0 from a shift of 64 on) for j < g <= kDigitGroup
// and the whole blocks of eight of i < n; returns the coefficients done.
size_t decomposeAVX2(const uint64_t* x, const int* shifts, uint64_t* const* out, size_t g, uint64_t mask, size_t n);

// a0 = s0 + sum over t of lo32(d[t])·lo32(k0[t]), a1 likewise with s1 and k1, over n
// coefficients; s0 and s1 null for 0; IMForm of the sums with imform.
void sumAVX2(const uint64_t* const* d, const uint64_t* const* k0, const uint64_t* const* k1, size_t terms,
             const uint64_t* s0, const uint64_t* s1, uint64_t* a0, uint64_t* a1, size_t n, bool imform, uint64_t q,
             uint64_t mred);

// The same with the keys of terms firstTerm .. firstTerm + c - 1 of a packed block of
// `terms` terms (words, size words from its start, for the look-ahead).
void sumPackedAVX2(const uint64_t* const* d, size_t c, const uint64_t* words, size_t size, size_t terms,
                   size_t firstTerm, const uint64_t* s0, const uint64_t* s1, uint64_t* a0, uint64_t* a1, size_t n,
                   bool imform, uint64_t q, uint64_t mred);

}  // namespace lattice::ring::detail
