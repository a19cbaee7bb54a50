// Coefficient loops of the gadget product's plain-sum kernel (one modulus q below 2^29, no
// P, base-2 digits): the digits of a residue row, and each lazily transformed digit times
// the two key rows of its column, summed in plain 64-bit words and reduced once, with the
// keys' Montgomery factor, at the end.
//
// Ranges: the products take both operands by their low 32 bits (a lazily transformed digit
// is below 8q < 2^32, a key residue at most q), so each is an exact 64-bit word; the sums
// wrap modulo 2^64 and the caller bounds the number of terms. Rows are walked from 0 to the
// length of their first argument; every other row must be at least as long. The AVX-512
// paths (eight words at a time, chosen at run time) give the words of the scalar loops.
#pragma once

#include <cstdint>
#include <span>

namespace lattice::rlwe {

// out = (x >> shift) & mask, word by word; all zero when shift >= 64 (the words of ring's
// MaskVec). In: any. Out: at most mask.
void maskRow(std::span<const uint64_t> x, int shift, uint64_t mask, std::span<uint64_t> out);

// a0 = s0 + sum over t of lo32(d[t])·lo32(k0[t]) and a1 = s1 + sum over t of
// lo32(d[t])·lo32(k1[t]), word by word, where s0, s1 are the old a0, a1 with add and 0
// without. With imform the outputs then receive IMForm of those sums, x·2^-64 mod q in
// [0, q) (q below 2^32, mred its Montgomery constant). d, k0 and k1 hold one row per term,
// as many terms each; rows are walked to the length of a0.
void mulSumPair32(std::span<const std::span<const uint64_t>> d, std::span<const std::span<const uint64_t>> k0,
                  std::span<const std::span<const uint64_t>> k1, std::span<uint64_t> a0, std::span<uint64_t> a1,
                  bool add, bool imform, uint64_t q, uint64_t mred);

namespace detail {
// The scalar loops, whatever the machine.
void maskRowScalar(std::span<const uint64_t> x, int shift, uint64_t mask, std::span<uint64_t> out);
void mulSumPair32Scalar(std::span<const std::span<const uint64_t>> d, std::span<const std::span<const uint64_t>> k0,
                        std::span<const std::span<const uint64_t>> k1, std::span<uint64_t> a0, std::span<uint64_t> a1,
                        bool add, bool imform, uint64_t q, uint64_t mred);
}  // namespace detail

}  // namespace lattice::rlwe
