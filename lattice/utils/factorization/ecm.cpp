/*
 * Factors N by the elliptic-curve method. GetFactorECM draws random curves and runs each one,
 * runCurve multiplies a point by 2, 3, 4 and so on, and checkThenMul does double-and-add with
 * every addition going through checkedAdd. A slope denominator sharing a factor with N stops the
 * chain with that gcd as the divisor. All arithmetic reuses scratch_, so calls on one ecm must not
 * overlap.
 */
#include "lattice/utils/factorization/ecm.h"

#include <cmath>
#include <utility>

#include "lattice/utils/factorization/primality.h"

namespace lattice::factorization {

ecm newECM(const mpz_class& N) {
  ecm e;
  e.N = N;
  // L = (bits + 1) ln 2; for a 20-bit N, L ≈ 14.56 and the bound is exp(sqrt(2 · 14.56 · 2.68)) ≈
  // 6.8e3.
  double L = double(mpz_sizeinbase(N.get_mpz_t(), 2) + 1) / 1.4426950408889634;
  e.B = std::exp(std::sqrt(2 * L * std::log(L)));
  return e;
}

bool ecm::checkedAdd(const Point& P, const Point& Q, Point& out, mpz_class& g) const {
  Scratch& s = scratch_;
  mpz_srcptr n = N.get_mpz_t();
  const bool same = P == Q;
  if (same) {
    mpz_mul_2exp(s.den.get_mpz_t(), P.Y.get_mpz_t(), 1);
  } else {
    mpz_sub(s.den.get_mpz_t(), Q.X.get_mpz_t(), P.X.get_mpz_t());
  }
  // One extended gcd gives both the divisor test and, when it passes, the inverse.
  mpz_gcdext(g.get_mpz_t(), s.inv.get_mpz_t(), nullptr, s.den.get_mpz_t(), n);
  // A gcd other than 1 is returned before the infinity cases, as a divisor of N that may be N
  // itself.
  if (g != 1) return false;

  if (P.IsInfinity()) {
    out = Q;
    return true;
  }
  if (Q.IsInfinity()) {
    out = P;
    return true;
  }
  if (P.X == Q.X) {
    mpz_sub(s.t.get_mpz_t(), n, Q.Y.get_mpz_t());
    // Here P = −Q modulo n, so the sum is the point at infinity, (0, 1).
    if (P.Y == s.t) {
      out.X = 0;
      out.Y = 1;
      return true;
    }
  }
  if (same) {
    mpz_mul(s.num.get_mpz_t(), P.X.get_mpz_t(), P.X.get_mpz_t());
    mpz_mul_ui(s.num.get_mpz_t(), s.num.get_mpz_t(), 3);
    mpz_add(s.num.get_mpz_t(), s.num.get_mpz_t(), A.get_mpz_t());
  } else {
    mpz_sub(s.num.get_mpz_t(), Q.Y.get_mpz_t(), P.Y.get_mpz_t());
  }
  mpz_mul(s.lam.get_mpz_t(), s.num.get_mpz_t(), s.inv.get_mpz_t());
  mpz_mod(s.lam.get_mpz_t(), s.lam.get_mpz_t(), n);

  mpz_ptr rx = out.X.get_mpz_t();
  mpz_ptr ry = out.Y.get_mpz_t();
  mpz_mul(rx, s.lam.get_mpz_t(), s.lam.get_mpz_t());
  mpz_sub(rx, rx, P.X.get_mpz_t());
  mpz_sub(rx, rx, Q.X.get_mpz_t());
  mpz_mod(rx, rx, n);
  mpz_sub(ry, P.X.get_mpz_t(), rx);
  mpz_mul(ry, ry, s.lam.get_mpz_t());
  mpz_sub(ry, ry, P.Y.get_mpz_t());
  mpz_mod(ry, ry, n);
  return true;
}

ecm::Step ecm::checkThenAdd(const Point& P, const Point& Q) const {
  Step s;
  checkedAdd(P, Q, s.R, s.g);
  return s;
}

ecm::Step ecm::checkThenMul(uint64_t k, Point P) const {
  Step out;
  out.R = Point{0, 1};
  Point& sum = scratch_.sum;
  while (k > 0) {
    if (k & 1) {
      if (!checkedAdd(P, out.R, sum, out.g)) return out;
      std::swap(out.R, sum);
    }
    // The doubling is skipped on the last bit, where its result would never be used.
    if (k >= 2) {
      if (!checkedAdd(P, P, sum, out.g)) return out;
      std::swap(P, sum);
    }
    k >>= 1;
  }
  out.g = 1;
  return out;
}

mpz_class ecm::runCurve(Point P) const {
  uint64_t done = 0;
  // After step i, P holds i! P; with B = 72 the loop stops after i = 73.
  for (uint64_t i = 2; double(done) < B; ++i, ++done) {
    Step s = checkThenMul(i, P);
    if (s.g != 1) return s.g;
    std::swap(P, s.R);
  }
  return mpz_class(1);
}

mpz_class GetFactorECM(const mpz_class& N) {
  if (N < 2 || IsPrime(N)) return N;
  ecm e = newECM(N);
  for (;;) {
    auto [curve, P] = NewRandomWeierstrassCurve(N);
    static_cast<Weierstrass&>(e) = curve;
    mpz_class g = e.runCurve(P);
    if (g != 1) return g;
  }
}

}  // namespace lattice::factorization
