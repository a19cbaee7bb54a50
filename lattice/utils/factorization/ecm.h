// Factoring by the elliptic-curve method on random short Weierstrass curves.
#pragma once

#include <gmpxx.h>

#include <cstdint>

#include "lattice/utils/factorization/weierstrass.h"

namespace lattice::factorization {

// A copy of N when N is prime (or below 2), else a divisor of N other than 1 (N itself
// when a curve's denominator vanishes modulo every prime factor at once). Draws curves
// until one yields a divisor.
mpz_class GetFactorECM(const mpz_class& N);

// The state of one ECM run: the current curve, the integer being factored and the
// number of point multiplications tried on each curve. The curve's B is its coefficient,
// the ecm's B the bound.
struct ecm : Weierstrass {
  mpz_class N;
  double B = 0;

  struct Step {
    Point R;      // meaningful only when g == 1
    mpz_class g;  // 1, or a divisor of N found by a failed inversion
  };

  // P + Q after testing the slope's denominator against N.
  Step checkThenAdd(const Point& P, const Point& Q) const;
  // k * P by double-and-add from the least significant bit, every addition checked.
  Step checkThenMul(uint64_t k, Point P) const;
  // One curve: P multiplied in turn by 2, 3, 4, ... (i! P after step i) while fewer
  // than B multiplications are done. The divisor found, or 1 when the bound is reached.
  mpz_class runCurve(Point P) const;

 private:
  // Reused GMP storage: the run does tens of millions of additions and none of them
  // should allocate.
  struct Scratch {
    mpz_class den, inv, num, lam, t;
    Point sum;
  };
  mutable Scratch scratch_;

  // out = P + Q, or false with the divisor in g. out must not alias P or Q.
  bool checkedAdd(const Point& P, const Point& Q, Point& out, mpz_class& g) const;
};

// The ECM state for N with bound exp(sqrt(2 L ln L)), L = (bits(N) + 1) ln 2.
ecm newECM(const mpz_class& N);

}  // namespace lattice::factorization
