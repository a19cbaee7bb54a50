// Primality of big integers.
#pragma once

#include <gmpxx.h>

namespace lattice::factorization {

// Whether m is prime. Below 2^64 - 1 the Baillie-PSW test alone, which is exact there;
// from 2^64 - 1 up, 64 Miller-Rabin rounds with pseudo-random bases and Baillie-PSW.
// Numbers below 2 are not prime.
bool IsPrime(const mpz_class& m);

}  // namespace lattice::factorization
