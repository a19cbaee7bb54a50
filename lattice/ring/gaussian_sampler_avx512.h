// AVX-512 path of the float draws of the Gaussian sampler (gaussian_sampler.h), taken
// under CPUAtLeast(AVX512).
#pragma once

#include <cstdint>

#include "lattice/ring/gaussian_sampler.h"

namespace lattice::ring::detail {

// The common case of eight coefficients at once: eight layer words from the buffer, each
// accepted at once by its layer (m < kn[i]) and within the bound. Writes the values c and
// sign bits of the leading coefficients that are, each with the same arithmetic as
// normFloat64Inline and readFloat (one double product, the same fused rounding), and
// returns their count; the caller takes that many words and draws the next coefficient
// by the scalar steps when it is below 8.
int zigguratBlock8(const uint8_t* bytes, const zigguratTables& z, double sigma, double bound, uint64_t* c,
                   uint32_t* sign);

}  // namespace lattice::ring::detail
