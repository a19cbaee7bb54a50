// Coefficient loop of the gadget product's plain-sum kernel (one modulus q below 2^29, no
// P, base-2 digits): each lazily transformed digit times the two key rows of its column,
// summed in plain 64-bit words and reduced once, with the keys' Montgomery factor, at the
// end.
//
// Ranges: the products take both operands by their low 32 bits (a lazily transformed digit
// is below 8q < 2^32, a key residue at most q), so each is an exact 64-bit word; the sums
// wrap modulo 2^64 and the caller bounds the number of terms. Rows are walked from 0 to the
// length of d; every other row must be at least as long. The AVX-512 path (eight words at a
// time, chosen at run time) gives the words of the scalar loop.
#pragma once

#include <cstdint>
#include <span>

namespace lattice::rlwe {

// a0 = s0 + lo32(d)·lo32(k0) and a1 = s1 + lo32(d)·lo32(k1), word by word, where s0, s1
// are the old a0, a1 with add and 0 without. With imform the outputs then receive IMForm
// of those sums, x·2^-64 mod q in [0, q) (q below 2^32, mred its Montgomery constant).
void mulAddPair32(std::span<const uint64_t> d, std::span<const uint64_t> k0, std::span<const uint64_t> k1,
                  std::span<uint64_t> a0, std::span<uint64_t> a1, bool add, bool imform, uint64_t q,
                  uint64_t mred);

namespace detail {
// The scalar loop, whatever the machine.
void mulAddPair32Scalar(std::span<const uint64_t> d, std::span<const uint64_t> k0, std::span<const uint64_t> k1,
                        std::span<uint64_t> a0, std::span<uint64_t> a1, bool add, bool imform, uint64_t q,
                        uint64_t mred);
}  // namespace detail

}  // namespace lattice::rlwe
