// The ring package: polynomial arithmetic modulo a chain of NTT-friendly primes, in
// residue form. One include for its whole public API.
#pragma once

#include "lattice/ring/automorphism.h"
#include "lattice/ring/basis_extension.h"
#include "lattice/ring/buffer_pool.h"
#include "lattice/ring/coeff_kernels.h"
#include "lattice/ring/conjugate_invariant.h"
#include "lattice/ring/decomposer.h"
#include "lattice/ring/dimensions.h"
#include "lattice/ring/distribution.h"
#include "lattice/ring/gaussian_sampler.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/ntt.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/primes.h"
#include "lattice/ring/ring_type.h"
#include "lattice/ring/rings.h"
#include "lattice/ring/sampler.h"
#include "lattice/ring/subring.h"
#include "lattice/ring/subring_operations.h"
#include "lattice/ring/ternary_sampler.h"
#include "lattice/ring/uniform_sampler.h"
