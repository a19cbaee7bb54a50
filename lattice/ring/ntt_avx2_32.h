// The 8-lane AVX2 path of the standard transform for small moduli, chosen at run time
// where the AVX-512 paths are not available, before the 4-lane AVX2 path (ntt_avx2.h).
//
// It applies to moduli below 2^29 (every word below 8Q then fits 32 bits) and degrees 32
// to 4096, with forward inputs below 4Q and backward inputs below 2Q; it gives the words of
// the scalar kernels bit for bit (the lazy values of ForwardLazy included). The products
// with the roots are 32-bit Shoup multiplications on eight 32-bit lanes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lattice/ring/subring.h"

namespace lattice::ring {

class PrefetchStream;
struct nttAvx2x32Tables;

// Whether this machine runs these kernels (AVX2).
bool nttAvx2x32Supported();

// The derived tables of a standard-kind sub-ring, or null when the kernels do not apply
// (modulus, degree, table length, or a machine without AVX2).
std::shared_ptr<const nttAvx2x32Tables> newNTTAvx2x32Tables(const NTTTable& table, int N, uint64_t q,
                                                            uint64_t mredconstant);

// Forward (reduce) or ForwardLazy of p1 into p2 (p2 may be p1); false, with nothing
// written, when the inputs are outside the kernel's range.
bool nttAvx2x32Forward(const nttAvx2x32Tables& k, const uint64_t* p1, uint64_t* p2, bool reduce);

// Backward of p1 into p2 (p2 may be p1), reduced; false when the inputs are out of range.
bool nttAvx2x32Backward(const nttAvx2x32Tables& k, const uint64_t* p1, uint64_t* p2);

// Forward (reduce) of digits firstDigit .. firstDigit + count - 1 of the row x (N words)
// into digits[0 .. count - 1] (N words each, none of them x): the words of decomposeRow
// (digit_kernels.h) followed by Forward of each digit row. The digits are taken from x in
// the first stage of each transform. False, with nothing written, when mask is 4Q or more
// or a word of x is 2^32 or more.
// pf, when given, is asked for its lines in small steps spread over the transforms. lazy:
// any words congruent to those and below 2Q will do.
bool nttAvx2x32ForwardDigits(const nttAvx2x32Tables& k, const uint64_t* x, int w, uint64_t mask,
                             size_t firstDigit, uint64_t* const* digits, size_t count,
                             PrefetchStream* pf = nullptr, bool lazy = false);

}  // namespace lattice::ring
