// AVX2 paths of the digit kernels of digit_kernels.h, taken under CPUAtLeast(AVX2) where
// the AVX-512 paths are not: the same words as the scalar loops, four 64-bit lanes at a
// time. Callers check the rows; pointers and counts are those of the AVX-512 paths
// (digit_kernels_avx512.h: terms at most one pass, q below 2^32 wherever imform is set).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lattice::ring::detail {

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
