// Galois automorphisms p(X) -> p(X^g), g odd, taken modulo NthRoot.
//
// In the NTT domain an automorphism is a plain permutation of evaluation slots through
// an index table (entry i names the input slot that lands in output slot i); callers
// that apply one Galois element repeatedly keep its table. The Ring methods
// (AutomorphismNTT, AutomorphismNTTWithIndex, AutomorphismNTTWithIndexThenAddLazy,
// Automorphism) are declared in rings.h. Input and output must be different
// polynomials: each is a gather or a scatter.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lattice/utils/errors.h"

namespace lattice::ring {

// index[i] = rev(((GalEl * (2 rev(i) + 1)) mod NthRoot - 1) / 2), rev reversing the low
// log2(NthRoot) - 1 bits. Errors: "N must be a power of two", "NthRoot must be w power of
// two" (0 passes both tests).
// An even GalEl stops the program ("invalid Galois element %d: it must be odd").
Result<std::vector<uint64_t>> AutomorphismNTTIndex(int N, uint64_t NthRoot, uint64_t GalEl);

// Stops the program for an even Galois element (no automorphism of the ring).
void checkGaloisElement(uint64_t galEl);

// out[i] = in[index[i]] for i < n. Every index entry must lie below in.size(): a bad
// entry stops the program before it is read.
void permuteNTTRow(std::span<const uint64_t> in, std::span<const uint64_t> index,
                   std::span<uint64_t> out, size_t n);
// out[i] += in[index[i]] for i < n, unreduced.
void permuteNTTRowThenAddLazy(std::span<const uint64_t> in, std::span<const uint64_t> index,
                              std::span<uint64_t> out, size_t n);

}  // namespace lattice::ring
