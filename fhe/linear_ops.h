// The linear steps of the gates on bit ciphertexts: sums, doubling and negation of
// degree-one ciphertexts over the LWE ring, coefficient-wise on rows 0..level of
// polynomials 0 and 1. They add no noise beyond the sum of the inputs' noise, allocate
// nothing, and write outputs that the caller has shaped (degree one at the inputs'
// level); an output may alias an input. Results are fully reduced ([0, Q), a negated
// zero written as Q, as the ring package does it).
#pragma once

#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/ring/rings.h"

namespace fhe::detail {

// Stops the program unless ct is a bit ciphertext of the ring: degree one, a metadata
// record marked NTT, and two polynomials of one level the ring has, every row of the
// ring's degree. The shape only, not the words: a few comparisons per input.
void checkBitShape(const lattice::ring::Ring& ringQ, const lattice::rlwe::Ciphertext& ct);

// out = a + b, out's NTT mark taken from a.
void addCiphertexts(const lattice::ring::Ring& ringQ, const lattice::rlwe::Ciphertext& a,
                    const lattice::rlwe::Ciphertext& b, lattice::rlwe::Ciphertext& out);
// ct = ct + ct.
void doubleCiphertext(const lattice::ring::Ring& ringQ, lattice::rlwe::Ciphertext& ct);
// out = -a, out's NTT mark taken from a. Exact: negating twice gives a back.
void negateCiphertext(const lattice::ring::Ring& ringQ, const lattice::rlwe::Ciphertext& a,
                      lattice::rlwe::Ciphertext& out);

// A new degree-one ciphertext of the parameters' shape at level, marked like like.
lattice::rlwe::Ciphertext newBitLike(const lattice::rlwe::Parameters& params, int level,
                                     const lattice::rlwe::Ciphertext& like);

}  // namespace fhe::detail
