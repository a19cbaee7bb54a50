// Coefficient loops on vectors of integers modulo 2N (N the blind-rotation degree, a
// power of two, so reduction is a mask with 2N - 1).
#pragma once

#include <cstdint>
#include <span>

namespace lattice::blindrot {

// out[i] = DivRound(in[i]·twoN, q) mod twoN for i < out.size(), the nearest integer with
// halves away from zero, exactly as over the integers. With makeOdd an even non-zero
// result gets its lowest bit set. in[i] in [0, q), q below 2^61, twoN a power of two
// below 2^22; out in [0, twoN). out may be in.
void modSwitchRowTo2N(std::span<const uint64_t> in, uint64_t q, uint64_t twoN, bool makeOdd,
                      std::span<uint64_t> out);

// out = a·X^k in the negacyclic ring modulo 2N: (-a[n-k], ..., -a[n-1], a[0], ...,
// a[n-k-1]) with n = a.size(), each negation taken as (2N - x) & mask. a in [0, 2N),
// mask = 2N - 1, 0 <= k <= n; out has n entries and must not overlap a.
void mulBySmallMonomialMod2N(uint64_t mask, std::span<const uint64_t> a, int k, std::span<uint64_t> out);

}  // namespace lattice::blindrot
