/*
 * Builds the Barrett and Montgomery constants with GMP and word arithmetic, and raises words to
 * powers modulo a word: by Barrett products for any modulus, in Montgomery form for an odd
 * modulus, or by wrapping products for a power of two.
 */
#include "lattice/ring/modular_reduction.h"

#include <gmpxx.h>

namespace lattice::ring {

BarrettConstant GenBRedConstant(uint64_t q) {
  if (q == 0) return {0, 0};
  mpz_class quotient;
  mpz_class two128;
  mpz_ui_pow_ui(two128.get_mpz_t(), 2, 128);
  mpz_class divisor;
  mpz_import(divisor.get_mpz_t(), 1, 1, sizeof(q), 0, 0, &q);
  mpz_fdiv_q(quotient.get_mpz_t(), two128.get_mpz_t(), divisor.get_mpz_t());
  // Words of the quotient modulo 2^128 (q = 1 gives 2^128, whose low 128 bits are zero).
  uint64_t words[3] = {0, 0, 0};
  size_t count = 0;
  // Order -1 stores the least significant word first, so words[1] is the high word; q = 16 gives
  // 2^124, so words = {0, 2^60}.
  mpz_export(words, &count, -1, sizeof(uint64_t), 0, 0, quotient.get_mpz_t());
  return {words[1], words[0]};
}

uint64_t GenMRedConstant(uint64_t q) {
  if ((q & (q - 1)) == 0) return 0;
  uint64_t x = 1;
  // After 63 rounds x = q^(2^63 - 1); for odd q, q^(2^63) is 1 mod 2^64, so x is q^-1.
  for (int i = 0; i < 63; ++i) {
    x *= q;
    q *= q;
  }
  return x;
}

uint64_t ModExp(uint64_t x, uint64_t e, uint64_t p) {
  const BarrettConstant bred = GenBRedConstant(p);
  uint64_t result = 1;
  while (e != 0) {
    if (e & 1) result = BRed(result, x, p, bred);
    x = BRed(x, x, p, bred);
    e >>= 1;
  }
  return result;
}

uint64_t ModexpMontgomery(uint64_t x, int64_t e, uint64_t q, uint64_t mredconstant,
                          const BarrettConstant& bredconstant) {
  uint64_t result = MForm(1, q, bredconstant);
  while (e > 0) {
    if (e & 1) result = MRed(result, x, q, mredconstant);
    x = MRed(x, x, q, mredconstant);
    e >>= 1;
  }
  return result;
}

uint64_t ModExpPow2(uint64_t x, uint64_t e, uint64_t p) {
  uint64_t result = 1;
  while (e != 0) {
    if (e & 1) result *= x;
    x *= x;
    e >>= 1;
  }
  return result & (p - 1);
}

}  // namespace lattice::ring
