// The AVX-512 IFMA path of the standard transform, chosen at run time.
//
// It applies to moduli below 2^30 and degrees 16 to 2^20, with forward inputs below 4Q and
// backward inputs below 2Q; it gives the words of the scalar kernels bit for bit (the lazy
// values of ForwardLazy included). The products with the roots are 52-bit Shoup
// multiplications on tables derived from the root tables, held in nttAvx512Tables.
#pragma once

#include <cstdint>
#include <memory>

#include "lattice/ring/subring.h"

namespace lattice::ring {

struct nttAvx512Tables;

// Whether this machine runs the vector kernels (AVX-512F, DQ and IFMA).
bool nttAvx512Supported();

// The derived tables of a standard-kind sub-ring, or null when the kernels do not apply
// (modulus, degree, table length, or a machine without these instructions).
std::shared_ptr<const nttAvx512Tables> newNTTAvx512Tables(const NTTTable& table, int N,
                                                          uint64_t q, uint64_t mredconstant);

// Forward (reduce) or ForwardLazy of p1 into p2 (p2 may be p1); false, with nothing
// written, when the inputs are outside the kernel's range.
bool nttAvx512Forward(const nttAvx512Tables& k, const uint64_t* p1, uint64_t* p2, bool reduce);

// Backward of p1 into p2 (p2 may be p1), reduced; false when the inputs are out of range.
bool nttAvx512Backward(const nttAvx512Tables& k, const uint64_t* p1, uint64_t* p2);

}  // namespace lattice::ring
