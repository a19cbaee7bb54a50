// Big-integer references for the tests of the RNS conversions: NTT-friendly primes found
// with GMP's primality test, CRT reconstruction and residues of big integers.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "lattice/ring/poly.h"

namespace lattice::ring::rnstest {

// One prime q = 1 mod 2N per entry of bits, the largest below 2^bits that is not in used
// (which receives it).
inline std::vector<uint64_t> NTTPrimes(std::span<const int> bits, int N, std::set<uint64_t>& used) {
  std::vector<uint64_t> out;
  const uint64_t step = 2 * static_cast<uint64_t>(N);
  for (int b : bits) {
    uint64_t q = (uint64_t{1} << b) + 1 - step;
    for (;; q -= step) {
      mpz_class z(static_cast<unsigned long>(q));
      if (!used.count(q) && mpz_probab_prime_p(z.get_mpz_t(), 40) > 0) break;
    }
    used.insert(q);
    out.push_back(q);
  }
  return out;
}

inline mpz_class Product(std::span<const uint64_t> moduli) {
  mpz_class p = 1;
  for (uint64_t q : moduli) p *= static_cast<unsigned long>(q);
  return p;
}

inline uint64_t Mod(const mpz_class& x, uint64_t q) {
  mpz_class r;
  mpz_fdiv_r_ui(r.get_mpz_t(), x.get_mpz_t(), static_cast<unsigned long>(q));
  return r.get_ui();
}

// The integer in [0, prod) with the given residues (any representatives).
inline mpz_class CRT(std::span<const uint64_t> residues, std::span<const uint64_t> moduli) {
  const mpz_class M = Product(moduli);
  mpz_class x = 0;
  for (size_t i = 0; i < moduli.size(); ++i) {
    const mpz_class qi(static_cast<unsigned long>(moduli[i]));
    const mpz_class Mi = M / qi;
    mpz_class inv;
    mpz_invert(inv.get_mpz_t(), mpz_class(Mi % qi).get_mpz_t(), qi.get_mpz_t());
    x += mpz_class(static_cast<unsigned long>(residues[i] % moduli[i])) * Mi * inv;
  }
  mpz_fdiv_r(x.get_mpz_t(), x.get_mpz_t(), M.get_mpz_t());
  return x;
}

// The same, centred into [-floor(M/2), M - floor(M/2)).
inline mpz_class CRTCentered(std::span<const uint64_t> residues, std::span<const uint64_t> moduli) {
  const mpz_class M = Product(moduli);
  mpz_class x = CRT(residues, moduli);
  if (x >= M / 2) x -= M;
  return x;
}

// Column j of rows 0..level of p.
inline std::vector<uint64_t> Column(const Poly& p, int level, size_t j) {
  std::vector<uint64_t> c(level + 1);
  for (int i = 0; i <= level; ++i) c[i] = p.Coeffs[i][j];
  return c;
}

// Writes x mod moduli[i] into row i, coefficient j.
inline void SetColumn(Poly& p, std::span<const uint64_t> moduli, size_t j, const mpz_class& x) {
  for (size_t i = 0; i < moduli.size(); ++i) p.Coeffs[i][j] = Mod(x, moduli[i]);
}

}  // namespace lattice::ring::rnstest
