// NTT-friendly primes (q = 1 mod NthRoot), primality and primitive roots.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "lattice/utils/errors.h"

namespace lattice::ring {

// Baillie-PSW on arbitrary-precision integers, no further Miller-Rabin rounds; exact for
// every 64-bit input.
bool IsPrime(uint64_t x);

// A private, mutable search for primes q = 1 mod NthRoot around 2^Size. Each direction
// is open until it is exhausted and is never reopened.
struct NTTFriendlyPrimesGenerator {
  double Size = 0;          // target bit size
  uint64_t NextPrime = 0;   // next candidate above
  uint64_t PrevPrime = 0;   // next candidate below
  uint64_t NthRoot = 0;     // the step
  bool CheckNextPrime = false;
  bool CheckPrevPrime = false;

  // The next prime scanning downwards from PrevPrime, while log2(p) stays within half a
  // bit of Size and p >= NthRoot.
  Result<uint64_t> NextDownstreamPrime();

  // The next prime of the scan that alternates upwards and downwards, upward side first.
  Result<uint64_t> NextAlternatingPrime();
};

// Candidates start at 2^BitSize + 1 (upwards) and 2^BitSize + 1 - NthRoot (downwards);
// 2^BitSize is read as 0 when BitSize >= 64.
NTTFriendlyPrimesGenerator NewNTTFriendlyPrimesGenerator(uint64_t BitSize, uint64_t NthRoot);

// How many candidates PrimitiveRoot tries before it gives up.
inline constexpr uint64_t kMaxPrimitiveRootCandidates = uint64_t{1} << 16;

// The first g = 3, 4, 5, ... that generates the multiplicative group modulo the prime q,
// with the distinct prime factors of q - 1. Given factors are checked (CheckFactors) and
// returned as given; absent ones are found by factoring q - 1 (ascending). No generator
// among the first kMaxPrimitiveRootCandidates (q not prime) gives g = 0 and the error
// "no primitive root among the first %d candidates".
std::tuple<uint64_t, std::vector<uint64_t>, Error> PrimitiveRoot(
    uint64_t q, const std::optional<std::vector<uint64_t>>& factors);

// "composite factor", "factor %d does not divide %d" or "incomplete factor list" unless
// factors are primes that divide m and whose powers make up all of it (m = 0 never is).
Error CheckFactors(uint64_t m, const std::vector<uint64_t>& factors);

// CheckFactors(q - 1, factors), then "invalid primitive root" when g = 0 mod q or
// g^((q-1)/f) = 1 mod q for some factor f.
Error CheckPrimitiveRoot(uint64_t g, uint64_t q, const std::vector<uint64_t>& factors);

}  // namespace lattice::ring
