/*
 * Splits a big integer into its distinct factors. GetFactors strips every prime of the
 * small-primes table by trial division, then keeps asking GetFactorPollardRho for a factor of what
 * remains. It falls back to GetFactorECM when rho returns 1 or the number itself, and divides each
 * found factor out completely before it looks again. A std::set keeps the results distinct and
 * sorted.
 */
#include "lattice/utils/factorization/factors.h"

#include <set>

#include "lattice/utils/factorization/ecm.h"
#include "lattice/utils/factorization/primality.h"
#include "lattice/utils/factorization/small_primes.h"

namespace lattice::factorization {

mpz_class polynomialPollardsRho(const mpz_class& x, const mpz_class& c, const mpz_class& N) {
  mpz_class r = x * x + c;
  mpz_mod(r.get_mpz_t(), r.get_mpz_t(), N.get_mpz_t());
  return r;
}

mpz_class GetFactorPollardRho(const mpz_class& m) {
  if (m < 2) return mpz_class(1);
  if (IsPrime(m)) return m;
  mpz_class d, diff;
  // Floyd's cycle search: y moves two steps for each step of x. Once the sequence modulo some
  // prime p dividing m repeats, x - y is a multiple of p and the gcd exposes it. For example, m =
  // 15 with c = 1 gives x = 5 and y = 11, and gcd(-6, 15) = 3. If the gcd is m itself, both
  // sequences met modulo m and the next c is tried.
  for (unsigned long c = 1; c <= 9; ++c) {
    mpz_class cc(c), x(2), y(2);
    do {
      x = polynomialPollardsRho(x, cc, m);
      y = polynomialPollardsRho(polynomialPollardsRho(y, cc, m), cc, m);
      diff = x - y;
      mpz_gcd(d.get_mpz_t(), diff.get_mpz_t(), m.get_mpz_t());
    } while (d == 1);
    if (d != m) return d;
  }
  return mpz_class(1);
}

std::vector<mpz_class> GetFactors(const mpz_class& m) {
  if (m < 1) return {};
  mpz_class rest = m;
  if (IsPrime(rest)) return {rest};

  std::set<mpz_class> found;
  // The whole table, whatever is left of rest: the cost is fixed and small.
  for (uint32_t p : smallPrimes()) {
    bool divided = false;
    // Every power of p is removed, so m = 8 records 2 once and leaves rest = 1.
    while (mpz_divisible_ui_p(rest.get_mpz_t(), p)) {
      mpz_divexact_ui(rest.get_mpz_t(), rest.get_mpz_t(), p);
      divided = true;
    }
    if (divided) found.insert(mpz_class(static_cast<unsigned long>(p)));
  }

  while (rest != 1) {
    if (IsPrime(rest)) {
      found.insert(rest);
      break;
    }
    mpz_class f = GetFactorPollardRho(rest);
    // Both 1 and rest carry no information, so only then is ECM asked.
    if (f == 1 || f == rest) f = GetFactorECM(rest);
    // Dividing f out until it no longer divides keeps it from being found again; rest = f^3 * g
    // leaves g.
    while (mpz_divisible_p(rest.get_mpz_t(), f.get_mpz_t())) {
      mpz_divexact(rest.get_mpz_t(), rest.get_mpz_t(), f.get_mpz_t());
    }
    found.insert(f);
  }
  return std::vector<mpz_class>(found.begin(), found.end());
}

}  // namespace lattice::factorization
