// Short Weierstrass curves y^2 = x^3 + A*x + B over the integers modulo N, the
// curves of the elliptic-curve factoring method. N need not be prime: the addition
// law is only defined when its slope's denominator is invertible modulo N.
#pragma once

#include <gmpxx.h>

#include <utility>

namespace lattice::factorization {

// A point with coordinates in [0, N). (0, 1) stands for the point at infinity.
struct Point {
  mpz_class X;
  mpz_class Y;

  bool IsInfinity() const { return X == 0 && Y == 1; }
  friend bool operator==(const Point& a, const Point& b) { return a.X == b.X && a.Y == b.Y; }
};

struct Weierstrass {
  mpz_class A;
  mpz_class B;
  mpz_class N;

  // P + Q modulo N. The caller makes sure the slope's denominator (2*Py for equal
  // points, Qx - Px otherwise) is invertible modulo N; a non-invertible one stops
  // the program.
  Point Add(const Point& P, const Point& Q) const;
};

// A random curve modulo N > 1 with a point on it: A, x, y uniform in [0, N) from the
// system's cryptographic source, B = y^2 - x^3 - A*x, drawn again until the
// discriminant 4*A^3 + 27*B^2 is invertible modulo N.
std::pair<Weierstrass, Point> NewRandomWeierstrassCurve(const mpz_class& N);

// Add with the denominator's inverse already known (the checked addition of the ECM
// computes it together with its gcd test).
Point addWithInverse(const Weierstrass& curve, const Point& P, const Point& Q, const mpz_class& inverse);

}  // namespace lattice::factorization
