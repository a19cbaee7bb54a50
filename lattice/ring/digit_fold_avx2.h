// AVX2 paths of the folded sum and of the folded term check (digit_fold.h), taken under
// CPUAtLeast(AVX2) where the AVX-512 path is not: the words of the scalar steps, four
// 64-bit lanes at a time. Callers check the rows, the count and the modulus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lattice::ring::detail {

// a0, a1 over the whole groups of eight of n coefficients: the sums of the c terms d
// times the packed folded keys words (size words from its start, for the look-ahead), each
// taken by x -> x·2^-32 mod q (qInvNeg = -q^-1 mod 2^32); returns the coefficients done.
size_t foldedAVX2(const uint64_t* const* d, size_t c, const uint64_t* words, size_t size, uint64_t* a0, uint64_t* a1,
                  size_t n, uint64_t q, uint32_t qInvNeg);

// any |= every word of x in whole blocks of sixteen; returns the words done.
size_t orWordsAVX2(const uint64_t* x, size_t n, uint64_t& any);

}  // namespace lattice::ring::detail
