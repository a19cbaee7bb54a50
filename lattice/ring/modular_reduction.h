// Word-level modular arithmetic modulo one prime q of a moduli chain.
//
// Every residue is a 64-bit word. A reduced value lies in [0, q); a lazy value in [0, 2q)
// unless stated otherwise. All steps assume q < 2^63 (2q fits in a word); the Montgomery
// steps also need q odd.
//
//  - Montgomery constant: q^-1 mod 2^64 (the inverse itself, not its negative, so the
//    reduction subtracts), radix 2^64. The Montgomery form of x is x * 2^64 mod q, and a
//    Montgomery product of a plain value with a value in Montgomery form is a plain product.
//  - Barrett constant: floor(2^128 / q) as two words, high word first; the high word is
//    floor(2^64 / q).
//
// Pure functions: no state, no errors, no allocation. The hot ones are inline.
#pragma once

#include <array>
#include <cstdint>

namespace lattice::ring {

// [u0, u1]: u0 the high and u1 the low word of floor(2^128 / q).
using BarrettConstant = std::array<uint64_t, 2>;

namespace detail {
inline uint64_t mulHi(uint64_t a, uint64_t b) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
}
}  // namespace detail

// floor(2^128 / q) as [high word, low word]; [0, 0] for q = 0.
BarrettConstant GenBRedConstant(uint64_t q);

// q^-1 mod 2^64; 0 when q is a power of two (and for q = 0 or 1).
uint64_t GenMRedConstant(uint64_t q);

// Reduces a * 2^64 mod q to [0, 2q) for any 64-bit a. The bracket is the Barrett estimate
// of floor(a * 2^64 / q), at most one below the true quotient.
inline uint64_t MFormLazy(uint64_t a, uint64_t q, const BarrettConstant& bredconstant) {
  uint64_t est = a * bredconstant[0] + detail::mulHi(a, bredconstant[1]);
  return -(est * q);
}

// a * 2^64 mod q in [0, q), for any 64-bit a.
inline uint64_t MForm(uint64_t a, uint64_t q, const BarrettConstant& bredconstant) {
  uint64_t r = MFormLazy(a, q, bredconstant);
  return r >= q ? r - q : r;
}

// a * 2^-64 mod q in [0, q), for any 64-bit a (equals MRed(a, 1)).
inline uint64_t IMForm(uint64_t a, uint64_t q, uint64_t mredconstant) {
  uint64_t h = detail::mulHi(a * mredconstant, q);
  return h == 0 ? 0 : q - h;
}

// x * y * 2^-64 mod q in [1, 2q - 1] when hi(x * y) < q (one operand below q): a zero
// product gives q, never 0. lo(m * q) = lo(x * y), so the difference below is exact.
inline uint64_t MRedLazy(uint64_t x, uint64_t y, uint64_t q, uint64_t mredconstant) {
  unsigned __int128 p = static_cast<unsigned __int128>(x) * y;
  uint64_t m = static_cast<uint64_t>(p) * mredconstant;
  return static_cast<uint64_t>(p >> 64) + q - detail::mulHi(m, q);
}

// x * y * 2^-64 mod q in [0, q) when hi(x * y) < q (one operand below q).
inline uint64_t MRed(uint64_t x, uint64_t y, uint64_t q, uint64_t mredconstant) {
  unsigned __int128 p = static_cast<unsigned __int128>(x) * y;
  uint64_t m = static_cast<uint64_t>(p) * mredconstant;
  uint64_t hi = static_cast<uint64_t>(p >> 64);
  uint64_t h = detail::mulHi(m, q);
  uint64_t r = hi - h;
  return hi < h ? r + q : r;
}

// x * y mod q in [0, 2q), for any 64-bit x and y. s = floor(x * y * u / 2^128) exactly,
// from the partial products; the carry of the middle word is taken in two additions.
inline uint64_t BRedLazy(uint64_t x, uint64_t y, uint64_t q, const BarrettConstant& bredconstant) {
  unsigned __int128 p = static_cast<unsigned __int128>(x) * y;
  uint64_t mhi = static_cast<uint64_t>(p >> 64);
  uint64_t mlo = static_cast<uint64_t>(p);
  const uint64_t u0 = bredconstant[0];
  const uint64_t u1 = bredconstant[1];
  unsigned __int128 hu1 = static_cast<unsigned __int128>(mhi) * u1;
  unsigned __int128 lu0 = static_cast<unsigned __int128>(mlo) * u0;
  uint64_t lhi = detail::mulHi(mlo, u1);
  uint64_t a = static_cast<uint64_t>(hu1);
  uint64_t b = static_cast<uint64_t>(lu0);
  uint64_t sum = a + b;
  uint64_t carry = sum < a ? 1 : 0;
  uint64_t sum2 = sum + lhi;
  carry += sum2 < sum ? 1 : 0;
  uint64_t s = mhi * u0 + static_cast<uint64_t>(hu1 >> 64) + static_cast<uint64_t>(lu0 >> 64) +
               carry;
  return mlo - s * q;
}

// x * y mod q in [0, q), for any 64-bit x and y.
inline uint64_t BRed(uint64_t x, uint64_t y, uint64_t q, const BarrettConstant& bredconstant) {
  uint64_t r = BRedLazy(x, y, q, bredconstant);
  return r >= q ? r - q : r;
}

// a mod q in [0, 2q), for any 64-bit a; only the high word of the constant is used.
inline uint64_t BRedAddLazy(uint64_t a, uint64_t q, const BarrettConstant& bredconstant) {
  return a - q * detail::mulHi(a, bredconstant[0]);
}

// a mod q in [0, q), for any 64-bit a.
inline uint64_t BRedAdd(uint64_t a, uint64_t q, const BarrettConstant& bredconstant) {
  uint64_t r = BRedAddLazy(a, q, bredconstant);
  return r >= q ? r - q : r;
}

// a - q when a >= q, else a; for a < 2q.
inline uint64_t CRed(uint64_t a, uint64_t q) { return a >= q ? a - q : a; }

// x^e mod p (p need not be prime; x may exceed p). e = 0 gives 1.
uint64_t ModExp(uint64_t x, uint64_t e, uint64_t p);

// x^e in Montgomery form, for x in Montgomery form; e <= 0 gives the Montgomery form of 1.
// e = q - 2 gives the inverse of x (Fermat).
uint64_t ModexpMontgomery(uint64_t x, int64_t e, uint64_t q, uint64_t mredconstant,
                          const BarrettConstant& bredconstant);

// x^e mod p for p a power of two (wrapping products, masked at the end).
uint64_t ModExpPow2(uint64_t x, uint64_t e, uint64_t p);

}  // namespace lattice::ring
