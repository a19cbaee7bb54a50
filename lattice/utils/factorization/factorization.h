// Primality tests and factorization of big integers (GMP's mpz_class).
#pragma once

#include "lattice/utils/factorization/ecm.h"
#include "lattice/utils/factorization/factors.h"
#include "lattice/utils/factorization/primality.h"
#include "lattice/utils/factorization/weierstrass.h"
