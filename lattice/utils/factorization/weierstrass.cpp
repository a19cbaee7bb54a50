/*
 * Point addition on short Weierstrass curves modulo N, and the drawing of a random curve with a
 * point on it. Add picks the slope's denominator, inverts it modulo N and passes the inverse to
 * addWithInverse. addWithInverse applies the affine chord-and-tangent formulas; callers that
 * already hold the inverse call it directly.
 */
#include "lattice/utils/factorization/weierstrass.h"

#include "lattice/utils/errors.h"
#include "lattice/utils/sampling/rand_int.h"

namespace lattice::factorization {

namespace {

// mpz_mod always returns a value in [0, N), so negative differences such as P.X - R.X come back
// nonnegative.
void modN(mpz_class& z, const mpz_class& N) { mpz_mod(z.get_mpz_t(), z.get_mpz_t(), N.get_mpz_t()); }

}  // namespace

Point addWithInverse(const Weierstrass& curve, const Point& P, const Point& Q, const mpz_class& inverse) {
  const mpz_class& N = curve.N;
  if (P.IsInfinity()) return Q;
  if (Q.IsInfinity()) return P;
  // P + (-P) is the point at infinity, written as (0, 1).
  if (P.X == Q.X && P.Y == N - Q.Y) return Point{0, 1};

  mpz_class lambda;
  if (P == Q) {
    // Tangent slope (3x^2 + A) / (2y): only the numerator is formed here, and the division is the
    // multiplication by inverse below.
    lambda = 3 * P.X * P.X + curve.A;
  } else {
    lambda = Q.Y - P.Y;
  }
  lambda *= inverse;
  modN(lambda, N);

  Point R;
  R.X = lambda * lambda - P.X - Q.X;
  modN(R.X, N);
  R.Y = lambda * (P.X - R.X) - P.Y;
  modN(R.Y, N);
  return R;
}

Point Weierstrass::Add(const Point& P, const Point& Q) const {
  if (P.IsInfinity()) return Q;
  if (Q.IsInfinity()) return P;
  if (P.X == Q.X && P.Y == N - Q.Y) return Point{0, 1};
  mpz_class den = P == Q ? mpz_class(2 * P.Y) : mpz_class(Q.X - P.X);
  mpz_class inverse;
  if (mpz_invert(inverse.get_mpz_t(), den.get_mpz_t(), N.get_mpz_t()) == 0) {
    Panicf("factorization.Weierstrass.Add: slope denominator not invertible modulo N");
  }
  return addWithInverse(*this, P, Q, inverse);
}

std::pair<Weierstrass, Point> NewRandomWeierstrassCurve(const mpz_class& N) {
  if (N <= 1) Panicf("factorization.NewRandomWeierstrassCurve: modulus must exceed 1");
  for (;;) {
    mpz_class A = sampling::RandInt(N);
    mpz_class x = sampling::RandInt(N);
    mpz_class y = sampling::RandInt(N);
    // B is chosen so that (x, y) satisfies the curve equation, so no square root modulo N is
    // needed to find a point.
    mpz_class B = y * y - x * x * x - A * x;
    modN(B, N);
    mpz_class D = 4 * A * A * A + 27 * B * B;
    modN(D, N);
    if (D != 0 && gcd(N, D) == 1) return {Weierstrass{A, B, N}, Point{x, y}};
  }
}

}  // namespace lattice::factorization
