/*
 * Builds the small-primes table once with a sieve of Eratosthenes over [2, 100000) and returns a
 * reference to it. The function-local static builds it on the first call and shares it afterwards.
 */
#include "lattice/utils/factorization/small_primes.h"

namespace lattice::factorization {

const std::vector<uint32_t>& smallPrimes() {
  static const std::vector<uint32_t> table = [] {
    constexpr uint32_t kLimit = 100000;
    std::vector<bool> composite(kLimit, false);
    std::vector<uint32_t> primes;
    primes.reserve(9592);
    for (uint32_t i = 2; i < kLimit; ++i) {
      if (composite[i]) continue;
      primes.push_back(i);
      // Starts at i*i, computed in 64 bits, because smaller multiples were already crossed off by
      // smaller primes.
      for (uint64_t j = uint64_t(i) * i; j < kLimit; j += i) composite[j] = true;
    }
    return primes;
  }();
  return table;
}

}  // namespace lattice::factorization
