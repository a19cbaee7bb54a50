// AVX-512 path of the folded sum (digit_fold.h), taken under CPUAtLeast(AVX512): the
// words of the scalar steps, eight 64-bit lanes at a time. Callers check the rows, the
// count and the modulus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lattice::ring::detail {

// foldedAVX2 (digit_fold_avx2.h) on eight lanes.
size_t foldedAVX512(const uint64_t* const* d, size_t c, const uint64_t* words, size_t size, uint64_t* a0,
                    uint64_t* a1, size_t n, uint64_t q, uint32_t qInvNeg);

}  // namespace lattice::ring::detail
