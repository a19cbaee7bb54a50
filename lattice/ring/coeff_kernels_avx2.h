// AVX2 paths of the coefficient kernels, chosen at run time by the kernels of
// coeff_kernels.h where the AVX-512 paths are not. They give exactly the words of the
// scalar loops (the same formulas, four lanes at a time), including the lazy ranges.
//
// The Montgomery paths serve moduli below 2^32 (the products of words below 2^32 fit in
// one 64-bit lane, so hi(x * y) = 0; a block of four with an operand at or above 2^32 is
// done by the scalar steps); larger moduli keep the scalar loops, whose 64 x 64-bit
// products AVX2 would build from twelve 32-bit ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lattice/ring/coeff_kernels_avx512.h"

namespace lattice::ring::detail {

// q below 2^32; b a row of n words.
void montgomeryRowAVX2(MontOp op, const uint64_t* a, const uint64_t* b, uint64_t* c, size_t n, uint64_t q,
                       uint64_t mredconstant);
// q below 2^32; b the scalar s for every word.
void montgomeryScalarAVX2(MontOp op, const uint64_t* a, uint64_t s, uint64_t* c, size_t n, uint64_t q,
                          uint64_t mredconstant);

// b is ignored by the scalar and the negation forms, s by the row forms.
void additiveAVX2(AddOp op, const uint64_t* a, const uint64_t* b, uint64_t s, uint64_t* c, size_t n, uint64_t q);

}  // namespace lattice::ring::detail
