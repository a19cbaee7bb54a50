// The primes below 100000 used by trial division.
#pragma once

#include <cstdint>
#include <vector>

namespace lattice::factorization {

// The 9592 primes 2 .. 99991 in ascending order, built once on first use.
const std::vector<uint32_t>& smallPrimes();

}  // namespace lattice::factorization
