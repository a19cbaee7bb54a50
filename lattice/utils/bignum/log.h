// Logarithms of big floats.
#pragma once

#include "lattice/utils/bignum/float.h"

namespace lattice::bignum {

// ln 2 (the natural logarithm of 2) at prec bits, parsed from a 1233-digit decimal
// expansion: precisions above about 4096 bits add no accuracy.
Float Log2(unsigned prec);

// The natural logarithm of x at x's precision (minus infinity for 0, NaN below 0).
Float Log(const Float& x);

}  // namespace lattice::bignum
