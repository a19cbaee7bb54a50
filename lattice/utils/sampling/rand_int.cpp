/*
 * Draws a uniform big integer below bound by lending a secret-use ThreadSafePRNG to
 * bignum::RandInt.
 */
#include "lattice/utils/sampling/rand_int.h"

#include "lattice/utils/bignum/rand_int.h"
#include "lattice/utils/sampling/prng.h"

namespace lattice::sampling {

mpz_class RandInt(const mpz_class& bound) {
  ThreadSafePRNG source;
  return bignum::RandInt(source, bound);
}

}  // namespace lattice::sampling
