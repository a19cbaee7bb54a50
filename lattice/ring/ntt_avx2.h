// The 4-lane AVX2 path of the standard transform, chosen at run time where neither the
// AVX-512 paths nor the 8-lane AVX2 path (ntt_avx2_32.h) apply: its tables are made only
// for the moduli and degrees that the 8-lane path leaves.
//
// It applies to moduli below 2^30 and degrees from 16 on, with forward inputs below 4Q and
// backward inputs below 2Q; it gives the words of the scalar kernels bit for bit (the lazy
// values of ForwardLazy included). The products with the roots are 32-bit Shoup
// multiplications (_mm256_mul_epu32) on tables derived from the root tables.
#pragma once

#include <cstdint>
#include <memory>

#include "lattice/ring/subring.h"

namespace lattice::ring {

struct nttAvx2Tables;

// Whether this machine runs the AVX2 kernels.
bool nttAvx2Supported();

// The derived tables of a standard-kind sub-ring, or null when the kernels do not apply
// (modulus, degree, table length, or a machine without AVX2).
std::shared_ptr<const nttAvx2Tables> newNTTAvx2Tables(const NTTTable& table, int N, uint64_t q,
                                                      uint64_t mredconstant);

// Forward (reduce) or ForwardLazy of p1 into p2 (p2 may be p1); false, with nothing
// written, when the inputs are outside the kernel's range.
bool nttAvx2Forward(const nttAvx2Tables& k, const uint64_t* p1, uint64_t* p2, bool reduce);

// Backward of p1 into p2 (p2 may be p1), reduced; false when the inputs are out of range.
bool nttAvx2Backward(const nttAvx2Tables& k, const uint64_t* p1, uint64_t* p2);

}  // namespace lattice::ring
