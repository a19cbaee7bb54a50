#include "lattice/utils/factorization/primality.h"

#include <cstdint>

namespace lattice::factorization {

namespace {

// GMP runs trial division and Baillie-PSW, then reps - 24 Miller-Rabin rounds.
constexpr int kBailliePSWOnly = 24;
constexpr int kWithMillerRabin = 24 + 64;

}  // namespace

bool IsPrime(const mpz_class& m) {
  if (m < 2) return false;
  static const mpz_class kLimit = (mpz_class(1) << 64) - 1;
  int reps = m < kLimit ? kBailliePSWOnly : kWithMillerRabin;
  return mpz_probab_prime_p(m.get_mpz_t(), reps) != 0;
}

}  // namespace lattice::factorization
