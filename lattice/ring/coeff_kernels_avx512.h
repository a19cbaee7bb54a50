// AVX-512 paths of the coefficient kernels, chosen at run time by the kernels of
// coeff_kernels.h. They give exactly the words of the scalar loops (the same formulas,
// eight lanes at a time), including the lazy ranges; the AVX2 paths (coeff_kernels_avx2.h)
// and the scalar loops remain the paths on machines without AVX-512F/DQ.
//
// The Montgomery paths serve every modulus. Below 2^32 the products of words below 2^32
// fit in one 64-bit lane, so hi(x * y) = 0; a block of eight with an operand at or above
// 2^32 is done by the scalar steps. From 2^32 on, the high halves of the 64-bit products
// are built from four 32-bit products each, for any operands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lattice::ring::detail {

enum class MontOp {
  Mul,              // c = MRed(a, b)
  MulLazy,          // c = MRedLazy(a, b)
  ThenAdd,          // c = CRed(c + MRed(a, b))
  ThenAddLazy,      // c += MRed(a, b)
  LazyThenAddLazy,  // c += MRedLazy(a, b)
  ThenSub,          // c = CRed(c + q - MRed(a, b))
  ThenSubLazy,      // c += q - MRed(a, b)
  LazyThenSubLazy,  // c += 2q - MRedLazy(a, b)
  LazyThenNeg,      // c = 2q - MRedLazy(a, b)
};

// b a row of n words.
void montgomeryRowAVX512(MontOp op, const uint64_t* a, const uint64_t* b, uint64_t* c, size_t n,
                         uint64_t q, uint64_t mredconstant);
// b the scalar s for every word.
void montgomeryScalarAVX512(MontOp op, const uint64_t* a, uint64_t s, uint64_t* c, size_t n,
                            uint64_t q, uint64_t mredconstant);

enum class AddOp {
  Add,        // c = CRed(a + b)
  AddLazy,    // c = a + b
  Sub,        // c = CRed(a + q - b)
  SubLazy,    // c = a + q - b
  AddScalar,  // c = CRed(a + s)
  SubScalar,  // c = CRed(a + (q - s))
  Neg,        // c = q - a
};

// b is ignored by the scalar and the negation forms, s by the row forms.
void additiveAVX512(AddOp op, const uint64_t* a, const uint64_t* b, uint64_t s, uint64_t* c,
                    size_t n, uint64_t q);

}  // namespace lattice::ring::detail
