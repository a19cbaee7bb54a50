// Distinct factors of big integers: trial division by the primes below 100000, then
// Pollard's rho, then the elliptic-curve method.
#pragma once

#include <gmpxx.h>

#include <vector>

namespace lattice::factorization {

// The distinct factors of m >= 1 in ascending order: m itself when m is prime, empty
// for 1 (and for m < 1). A factor found by rho or ECM is recorded as found and not
// split further, so a composite can appear when a method returns one.
std::vector<mpz_class> GetFactors(const mpz_class& m);

// A copy of m when m is prime, a proper divisor when rho with one of the constants
// c = 1 .. 9 finds one, else 1 (also for m < 2).
mpz_class GetFactorPollardRho(const mpz_class& m);

// x^2 + c mod N.
mpz_class polynomialPollardsRho(const mpz_class& x, const mpz_class& c, const mpz_class& N);

}  // namespace lattice::factorization
