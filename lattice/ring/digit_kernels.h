// Coefficient loops of the 32-bit digit products, shared by the gadget product and the
// external product (one modulus q below Modulus32BitBound, no P): the base-2 digits of a
// residue row, and the sums of lazily transformed digits times key rows, summed in plain
// 64-bit words and reduced once, together with the keys' Montgomery factor, at the end.
//
// Ranges: the products take every operand by its low 32 bits (a lazily transformed digit
// is below lazy·q < 2^32, a key residue at most q) and are exact 64-bit words; the sums
// wrap modulo 2^64, so the caller bounds the number of terms (sumTermsMargin32). Rows are
// walked from 0 to the length of the output rows; every other row must be at least as
// long. The AVX-512 paths (eight words at a time, taken under CPUAtLeast(AVX512) of
// cpu_features.h) and the AVX2 paths (four, under CPUAtLeast(AVX2) below that;
// digit_kernels_avx2.h) give the words of the scalar loops.
//
// Packed keys: the key rows of a product packed as one block of 32-bit pairs in the order
// the sums read them, so that a product streams half the bytes of the 64-bit rows from
// one place. For T terms over n coefficients, word (i / 8)·8T + 8t + i % 8 holds
// lo32(key0[t][i]) | lo32(key1[t][i]) << 32: each group of eight coefficients is 8T
// consecutive words, one 64-byte line per term. Lanes past n in the last group are zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace lattice::ring {

// Moduli below 2^29 keep every lazy word of a row (below 8q) within 32 bits: the bound of
// the 32-bit digit products and of the NTT's 32-bit lanes.
inline constexpr uint64_t Modulus32BitBound = uint64_t{1} << 29;

// The digit mask of width w: all 64 bits for w <= 0 (no base-2 decomposition: the whole
// residue is the digit) and for w >= 64.
inline uint64_t digitMask(int w) { return (w > 0 && w < 64) ? (uint64_t{1} << w) - 1 : ~uint64_t{0}; }

// The shift of digit j of width w, clamped at 64 (every bit is shifted out from there).
inline int digitShift(int w, size_t j) {
  const uint64_t s = static_cast<uint64_t>(w < 0 ? 0 : w) * j;
  return s >= 64 ? 64 : static_cast<int>(s);
}

// digits[j] = digit firstDigit + j of x: (x >> (w·(firstDigit + j))) & mask, all zero once
// the shift reaches 64 (the words of MaskVec). Digit rows are of one length, x at least as
// long. In: any. Out: at most mask.
void decomposeRow(std::span<const uint64_t> x, int w, uint64_t mask, size_t firstDigit,
                  std::span<const std::span<uint64_t>> digits);

class SubRing;
class PrefetchStream;

// decomposeRow into the digit rows, then s.NTT(d, d) on each of them: the reduced forward
// transforms of the digits, word for word. Where a 32-bit vector transform applies (see
// ntt_avx512_32.h and ntt_avx2_32.h; digit rows of s.N words, x below 2^32, mask below
// 4q) the digits are taken from x in the first stage of each transform and never written
// as rows. The digit rows are not x.
// pf, when given, is asked for its lines in small steps spread over the vector transforms
// (a block the caller needs next; ring/prefetch_stream.h); the other paths leave it.
void decomposeRowNTT(const SubRing& s, std::span<const uint64_t> x, int w, uint64_t mask, size_t firstDigit,
                     std::span<const std::span<uint64_t>> digits, PrefetchStream* pf = nullptr);

// The same, but any words congruent to those and below 2q will do (the terms a folded sum
// takes, digit_fold.h): the AVX2 kernel leaves its last stage's words there.
void decomposeRowNTTBelow2Q(const SubRing& s, std::span<const uint64_t> x, int w, uint64_t mask, size_t firstDigit,
                            std::span<const std::span<uint64_t>> digits, PrefetchStream* pf = nullptr);

// How many products of a digit below lazy·q and a key residue at most q fit in a 64-bit
// sum on top of a reduced value (below q): floor((2^64 - 1 - q) / ((lazy·q - 1)·q)). With
// lazy = 6 that is at least 10 for q below 2^29, 170 for a 27-bit q.
uint64_t sumTermsMargin32(uint64_t q, uint64_t lazy = 6);

// acc0 = start0 + sum over t of lo32(dn[t])·lo32(key0[t]), acc1 the same with start1 and
// key1, start absent (empty spans) meaning 0. With imform the outputs receive IMForm of
// the sums, x·2^-64 mod q in [0, q) (q below 2^32, mred its Montgomery constant), instead
// of the sums. start may be the output row.
void mulSumPair32(std::span<const std::span<const uint64_t>> dn, std::span<const std::span<const uint64_t>> key0,
                  std::span<const std::span<const uint64_t>> key1, std::span<const uint64_t> start0,
                  std::span<const uint64_t> start1, std::span<uint64_t> acc0, std::span<uint64_t> acc1, bool imform,
                  uint64_t q, uint64_t mred);

// Words of a packed block of `terms` terms over n coefficients (whole groups of eight).
size_t packedKeyWords32(size_t n, size_t terms);

// words = the packed block of the pairs (key0[t], key1[t]) over n coefficients; words has
// packedKeyWords32(n, key0.size()) words, every key row at least n.
void packKeyPairs32(std::span<const std::span<const uint64_t>> key0, std::span<const std::span<const uint64_t>> key1,
                    size_t n, std::span<uint64_t> words);

// mulSumPair32 with the keys of terms firstTerm .. firstTerm + dn.size() - 1 of a packed
// block of `terms` terms over at least acc0.size() coefficients at the start of words.
// The lines a page ahead of the reads are asked for, as far as words reaches (so a block
// that another follows may be passed with it).
void mulSumPair32Packed(std::span<const std::span<const uint64_t>> dn, std::span<const uint64_t> words, size_t terms,
                        size_t firstTerm, std::span<const uint64_t> start0, std::span<const uint64_t> start1,
                        std::span<uint64_t> acc0, std::span<uint64_t> acc1, bool imform, uint64_t q, uint64_t mred);

// A new block of `words` 64-bit words, not initialised: its maker writes every word once
// (packKeyPairs32 does) and then shares it read-only. 64-byte aligned so that the packed
// sums' loads never split a cache line; from 2 MiB on, aligned to and advised for huge pages.
std::shared_ptr<uint64_t[]> newAlignedWords(size_t words);

}  // namespace lattice::ring
