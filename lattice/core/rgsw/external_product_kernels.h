// Coefficient loops of the external product's 32-bit kernel: one transformed digit row
// multiplied into the two key rows of a gadget entry and summed into two accumulators,
// without any reduction.
//
// Ranges: every operand is taken by its low 32 bits (a lazily transformed digit of a
// modulus below 2^29 is below 6q < 2^32, a key residue below q), the products are exact
// 64-bit words and the sums wrap modulo 2^64; the caller bounds the number of terms so
// that they do not. Rows are walked from 0 to the length of dn; the others must be at
// least as long. The AVX-512 path (eight words at a time, chosen at run time) gives the
// words of the scalar loop.
#pragma once

#include <cstdint>
#include <span>

namespace lattice::rgsw {

using RowIn = std::span<const uint64_t>;
using RowOut = std::span<uint64_t>;

// acc0 = key0 * dn, acc1 = key1 * dn.
void mulCoeffsPair32(RowIn dn, RowIn key0, RowIn key1, RowOut acc0, RowOut acc1);
// acc0 += key0 * dn, acc1 += key1 * dn.
void mulCoeffsThenAddPair32(RowIn dn, RowIn key0, RowIn key1, RowOut acc0, RowOut acc1);

namespace detail {
// The scalar loops, whatever the machine.
void mulCoeffsPair32Scalar(RowIn dn, RowIn key0, RowIn key1, RowOut acc0, RowOut acc1, bool add);
}  // namespace detail

}  // namespace lattice::rgsw
