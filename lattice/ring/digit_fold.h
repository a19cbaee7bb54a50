// The top digit's transform taken from the others: one forward transform fewer per
// decomposed row of a 32-bit digit product.
//
// For a word x below 2^(w·D), its D base-2 digits of width w add up to it exactly:
// x = sum over j of 2^(wj)·d_j. The forward transform is linear modulo q, so with X any
// representative of the transform of the row x,
//   NTT(d_{D-1}) = c·(X - sum over j < D-1 of 2^(wj)·NTT(d_j)),   c = 2^(-w(D-1)) mod q,
// and a sum of the digits' transforms times key rows k_j equals, modulo q,
//   sum over j < D-1 of NTT(d_j)·(k_j - 2^(wj)·c·k_{D-1})  +  X·(c·k_{D-1}).
// The folded keys (the factors in brackets and c·k_{D-1}) are made once with the key; a
// product then transforms D - 1 digits and takes X, the row it decomposed in transformed
// form, as its last term. The sums end reduced modulo q, so they give the very words of
// the unfolded product.
//
// Where a product uses this: the row decomposed is the inverse transform of X, whose
// words are below 2q, so every word has exactly D digits when 2q <= 2^(w·D).
//
// The folded sum (mulSumFolded32) adds the products of the terms (digit transforms and
// transformed rows, each below 2q) and the folded keys (below q) in 64-bit words in
// one pass, and ends with one 32-bit Montgomery step, x -> x·2^-32 mod q: for sums below
// 2^32·q it leaves x·2^-32 mod q below 2q, one correction from the residue. The folded
// keys carry the factor 2^-32 (besides any factor of the keys themselves, such as the
// Montgomery factor 2^64 of key rows in Montgomery form), so the sum ends with the
// residue of the unfolded sum with the keys' own factor removed by 2^-64, the words of
// IMForm of the unfolded sum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lattice::ring {

// The most terms of a folded block: its products are summed in one pass.
inline constexpr size_t kFoldedTermsPerPass = 16;

// Whether keys of D digits of width w fold for the modulus q: q odd and at least 3, w in
// [1, 63], D at least 1, and 2q <= 2^(w·D).
bool topDigitFolds(uint64_t q, int w, size_t D);

// Whether a folded sum of `terms` terms stays below 2^32·q (2·terms·q < 2^32) and within
// one pass (at most kFoldedTermsPerPass terms).
bool foldedSumFits(uint64_t q, size_t terms);

// Whether the keys of gadget ciphertexts with these digit counts fold for q into the one
// block a folded sum reads: q given (not 0), every count folds and all the terms together
// fit the sum (foldedSumFits).
bool foldedBlockFits(uint64_t q, int w, std::span<const size_t> digits);

// words = the packed block (ring/digit_kernels.h) of the folded keys of the gadget
// ciphertexts in turn: for gadget g its digits' rows key0[g] and key1[g] (n words each)
// folded for q and w by foldTopDigitKeys. words has packedKeyWords32(n, all digits)
// words; foldedBlockFits must hold for the digit counts.
void packFoldedKeyPairs32(std::span<const std::vector<std::span<const uint64_t>>> key0,
                          std::span<const std::vector<std::span<const uint64_t>>> key1, uint64_t q, int w, size_t n,
                          std::span<uint64_t> words);

// out[j] = (keys[j] - 2^(wj)·c·keys[D-1])·2^-32 mod q for j < D - 1 and out[D-1] =
// c·keys[D-1]·2^-32 mod q, c = 2^(-w(D-1)) mod q, D = keys.size(); every row of n words
// (the key words any 64-bit value, taken modulo q). topDigitFolds(q, w, D) must hold; out
// may not be keys.
void foldTopDigitKeys(std::span<const std::span<const uint64_t>> keys, uint64_t q, int w,
                      std::span<const std::span<uint64_t>> out);

// acc0[i] = (sum over t of lo32(terms[t][i])·key0_t[i])·2^-32 mod q in [0, q), acc1 with
// key1, where words is a packed block of terms.size() terms (ring/digit_kernels.h) over at
// least acc0.size() coefficients; every row at least as long as acc0, q below 2^31 and
// odd. Each term's word at i is read before acc0[i] and acc1[i] are written, so a term
// may be an output row. The caller bounds the sums (foldedSumFits, terms below 2q).
void mulSumFolded32(std::span<const std::span<const uint64_t>> terms, std::span<const uint64_t> words,
                    std::span<uint64_t> acc0, std::span<uint64_t> acc1, uint64_t q);

// Whether every word of the rows is below 2^bitlen(q), and so below 2q: the words a
// folded product may take as its transformed terms (reduced words always are).
bool foldTermsFit(std::span<const uint64_t> a, std::span<const uint64_t> b, uint64_t q);

class SubRing;

// When every word of x is below 2q (a term a folded product may take as it is): out = the
// inverse transform of x, the words of s.INTT, and true; otherwise false, with out not
// written. Where a 32-bit vector transform applies its reads of x make the check.
bool inverseTransformIfTermFits(const SubRing& s, std::span<const uint64_t> x, std::span<uint64_t> out);

}  // namespace lattice::ring
