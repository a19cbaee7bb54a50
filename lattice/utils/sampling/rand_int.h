// Uniform big integers from the system's cryptographic source.
#pragma once

#include <gmpxx.h>

namespace lattice::sampling {

// A uniform integer in [0, bound), bound > 0, drawn from ThreadSafePRNG.
mpz_class RandInt(const mpz_class& bound);

}  // namespace lattice::sampling
