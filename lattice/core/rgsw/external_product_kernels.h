// Coefficient loops of the external product's 32-bit kernel (one modulus q below 2^29, no
// P): the base-2 digits of a residue row, and the sums of transformed digits times key
// rows that are reduced only once, together with the keys' Montgomery factor, at the end.
//
// Ranges: the products take every operand by its low 32 bits (a lazily transformed digit
// is below 6q < 2^32, a key residue at most q) and are exact 64-bit words; the sums wrap
// modulo 2^64, so the caller bounds the number of terms (sumTermsMargin32). Rows are
// walked from 0 to the length of the output rows; every other row must be at least as
// long. The AVX-512 paths (eight words at a time, chosen at run time) give the words of
// the scalar loops.
//
// Packed keys: the key rows of a product packed as one block of 32-bit pairs in the order
// the sums read them, so that a product streams half the bytes of the 64-bit rows from
// one place. For T terms over n coefficients, word (i / 8)·8T + 8t + i % 8 holds
// lo32(key0[t][i]) | lo32(key1[t][i]) << 32: each group of eight coefficients is 8T
// consecutive words, one 64-byte line per term. Lanes past n in the last group are zero.
#pragma once

#include <cstdint>
#include <span>

namespace lattice::rgsw {

using RowIn = std::span<const uint64_t>;
using RowOut = std::span<uint64_t>;

// digits[j] = digit firstDigit + j of x: (x >> (w·(firstDigit + j))) & mask, all zero once
// the shift reaches 64 (the words of ring's MaskVec). Digit rows are of one length. In:
// any. Out: at most mask.
void decomposeRow(RowIn x, int w, uint64_t mask, size_t firstDigit, std::span<const RowOut> digits);

// How many products of a digit below 6q and a key residue at most q fit in a 64-bit sum on
// top of a reduced value (below q): at least 10 for q below 2^29, 170 for a 27-bit q.
uint64_t sumTermsMargin32(uint64_t q);

// acc0 = start0 + sum over t of lo32(dn[t])·lo32(key0[t]), acc1 the same with start1 and
// key1, start absent (empty spans) meaning 0. With imform the outputs receive IMForm of
// the sums, x·2^-64 mod q in [0, q) (q below 2^32, mred its Montgomery constant), instead
// of the sums. start may be the output row.
void mulSumPair32(std::span<const RowIn> dn, std::span<const RowIn> key0, std::span<const RowIn> key1, RowIn start0,
                  RowIn start1, RowOut acc0, RowOut acc1, bool imform, uint64_t q, uint64_t mred);

// Words of a packed block of `terms` terms over n coefficients (whole groups of eight).
size_t packedKeyWords32(size_t n, size_t terms);

// words = the packed block of the pairs (key0[t], key1[t]) over n coefficients; words has
// packedKeyWords32(n, key0.size()) words, every key row at least n.
void packKeyPairs32(std::span<const RowIn> key0, std::span<const RowIn> key1, size_t n, RowOut words);

// Whether group g (coefficients 8g .. 8g + 7, those below n) of terms firstTerm ..
// firstTerm + key0.size() - 1 of a packed block of `terms` terms holds the words of the
// key rows.
bool packedKeyGroupMatches32(std::span<const RowIn> key0, std::span<const RowIn> key1, size_t n, RowIn words,
                             size_t terms, size_t firstTerm, size_t g);

// mulSumPair32 with the keys of terms firstTerm .. firstTerm + dn.size() - 1 of a packed
// block of `terms` terms over at least acc0.size() coefficients at the start of words.
// The lines a page ahead of the reads are asked for, as far as words reaches (so a block
// that another follows may be passed with it).
void mulSumPair32Packed(std::span<const RowIn> dn, RowIn words, size_t terms, size_t firstTerm, RowIn start0,
                        RowIn start1, RowOut acc0, RowOut acc1, bool imform, uint64_t q, uint64_t mred);

namespace detail {
// The scalar loops, whatever the machine.
void decomposeRowScalar(RowIn x, int w, uint64_t mask, size_t firstDigit, std::span<const RowOut> digits);
void mulSumPair32Scalar(std::span<const RowIn> dn, std::span<const RowIn> key0, std::span<const RowIn> key1,
                        RowIn start0, RowIn start1, RowOut acc0, RowOut acc1, bool imform, uint64_t q,
                        uint64_t mred);
void mulSumPair32PackedScalar(std::span<const RowIn> dn, RowIn words, size_t terms, size_t firstTerm,
                              RowIn start0, RowIn start1, RowOut acc0, RowOut acc1, bool imform, uint64_t q,
                              uint64_t mred);
}  // namespace detail

}  // namespace lattice::rgsw
