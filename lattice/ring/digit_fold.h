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
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lattice::ring {

// The most terms of a folded block: its products are summed in one pass.
inline constexpr size_t kFoldedTermsPerPass = 16;

// Whether keys of D digits of width w fold for the modulus q: q odd and at least 3, w in
// [1, 63], D at least 1, and 2q <= 2^(w·D).
bool topDigitFolds(uint64_t q, int w, size_t D);

// out[j] = (keys[j] - 2^(wj)·c·keys[D-1]) mod q for j < D - 1 and out[D-1] =
// c·keys[D-1] mod q, c = 2^(-w(D-1)) mod q, D = keys.size(); every row of n words (the key
// words any 64-bit value, taken modulo q). topDigitFolds(q, w, D) must hold; out may not
// be keys.
void foldTopDigitKeys(std::span<const std::span<const uint64_t>> keys, uint64_t q, int w,
                      std::span<const std::span<uint64_t>> out);

// Whether every word of the rows is below 2^bitlen(q), and so below 2q: the words a
// folded product may take as its transformed terms (reduced words always are).
bool foldTermsFit(std::span<const uint64_t> a, std::span<const uint64_t> b, uint64_t q);

}  // namespace lattice::ring
