// The blindrot package: blind-rotation keys (RGSW encryptions of the LWE secret and the
// Galois keys of the rotation), test polynomials, and the evaluator that rotates a test
// polynomial by the phase of an LWE ciphertext.
#pragma once

#include "lattice/core/rgsw/blindrot/evaluator.h"
#include "lattice/core/rgsw/blindrot/keys.h"
#include "lattice/core/rgsw/blindrot/test_polynomial.h"
