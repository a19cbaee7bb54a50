// AVX-512 paths of the digit kernels of digit_kernels.h, taken under CPUAtLeast(AVX512):
// the same words as the scalar loops, eight 64-bit lanes at a time. Callers check the rows
// and cut the sums into passes (terms at most one pass, q below 2^32 wherever imform is
// set); the AVX2 paths (digit_kernels_avx2.h) take the same pointers and counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lattice::ring::detail {

// The digits at shifts[0 .. g - 1] (0 from a shift of 64 on) of the whole blocks of eight
// of x[0 .. n - 1] into out[0 .. g - 1]; returns the coefficients done.
size_t decomposeAVX512(const uint64_t* x, const int* shifts, uint64_t* const* out, size_t g, uint64_t mask, size_t n);

// a0 = s0 + sum over t of lo32(d[t])·lo32(k0[t]), a1 likewise with s1 and k1, over n
// coefficients; s0 and s1 null for 0; IMForm of the sums with imform.
void sumAVX512(const uint64_t* const* d, const uint64_t* const* k0, const uint64_t* const* k1, size_t terms,
               const uint64_t* s0, const uint64_t* s1, uint64_t* a0, uint64_t* a1, size_t n, bool imform, uint64_t q,
               uint64_t mred);

// The same with the keys of terms firstTerm .. firstTerm + c - 1 of a packed block of
// `terms` terms (words, size words from its start, for the look-ahead).
void sumPackedAVX512(const uint64_t* const* d, size_t c, const uint64_t* words, size_t size, size_t terms,
                     size_t firstTerm, const uint64_t* s0, const uint64_t* s1, uint64_t* a0, uint64_t* a1, size_t n,
                     bool imform, uint64_t q, uint64_t mred);

// The whole groups of eight of packKeyPairs32, coefficients 0 .. groups·8 - 1.
void packAVX512(std::span<const std::span<const uint64_t>> key0, std::span<const std::span<const uint64_t>> key1,
                size_t groups, uint64_t* words);

}  // namespace lattice::ring::detail
