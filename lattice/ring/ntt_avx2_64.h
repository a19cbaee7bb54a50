// The 64-bit AVX2 path of the standard transform for large moduli, chosen at run time
// where the AVX-512 paths are not available.
//
// It applies to moduli from 2^30 up to 2^61 and degrees 16 to 2^20, with forward inputs
// below 4Q and backward inputs below 2Q, and gives the words of the scalar kernels bit
// for bit. Forward and Backward take Shoup products whose quotient is estimated from three
// 32-bit products, and reduce their words in full at the end; ForwardLazy keeps the scalar
// kernels (see ntt_avx2_64.cpp).
#pragma once

#include <cstdint>
#include <memory>

#include "lattice/ring/subring.h"

namespace lattice::ring {

struct nttAvx2x64Tables;

// Whether this machine runs these kernels (AVX2; held to CPULevel::AVX2).
bool nttAvx2x64Supported();

// The derived tables of a standard-kind sub-ring, or null when the kernels do not apply
// (modulus, degree, table length, or a machine without these instructions).
std::shared_ptr<const nttAvx2x64Tables> newNTTAvx2x64Tables(const NTTTable& table, int N, uint64_t q,
                                                            uint64_t mredconstant);

// Forward of p1 into p2 (p2 may be p1), reduced; false, with nothing written, when the
// inputs are outside the kernel's range.
bool nttAvx2x64Forward(const nttAvx2x64Tables& k, const uint64_t* p1, uint64_t* p2);

// Backward of p1 into p2 (p2 may be p1), reduced; false when the inputs are out of range.
bool nttAvx2x64Backward(const nttAvx2x64Tables& k, const uint64_t* p1, uint64_t* p2);

}  // namespace lattice::ring
