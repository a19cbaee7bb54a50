// Arbitrary-precision integers (GMP's mpz_class) and floats (bignum::Float over MPFR):
// constructors from ordinary numbers, ln 2 at any precision, rounded division and
// uniform random integers.
#pragma once

#include "lattice/utils/bignum/float.h"
#include "lattice/utils/bignum/int.h"
#include "lattice/utils/bignum/log.h"
#include "lattice/utils/bignum/rand_int.h"
