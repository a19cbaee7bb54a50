// Test polynomials: the function a blind rotation evaluates on the phase of an LWE
// ciphertext, sampled, scaled and folded onto the negacyclic circle of the blind-rotation
// ring, so that rotating the polynomial by X^t brings the function's value at the point
// that t stands for into the constant coefficient.
#pragma once

#include <cstdint>
#include <functional>

#include "lattice/core/rlwe/scale.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/rings.h"

namespace lattice::blindrot {

// A new polynomial over ring (rows 0..level), in NTT form (not Montgomery). Before the
// transform, coefficient j <= N/2 holds g at normalizeInv(-2j/N) and coefficient j > N/2
// holds -g at normalizeInv(2(N - j)/N), each scaled by the scale's value and rounded
// (scaleUp). With a = -1 and b = 1, a rotation by X^t, 0 <= t < N/2, moves g(2t/N) into
// the constant coefficient; the other half of the circle meets the negated samples.
ring::Poly InitTestPolynomial(const std::function<double(double)>& g, const rlwe::Scale& scale,
                              const ring::Ring& ring, double a, double b);

// ((b - a)·x + b + a) / 2, the point of [a, b] that x in [-1, 1] stands for; the product
// and the addition of b are one fused multiply-add.
double normalizeInv(double x, double a, double b);

// round-half-up(|scale·value|) mod Q, negated modulo Q (Q - r, or 0) for a negative
// value. A value that is not a number stops the program with "NewFloat(NaN)", an
// infinite product with "scaleUp: infinite value".
uint64_t scaleUp(double value, double scale, uint64_t Q);

}  // namespace lattice::blindrot
