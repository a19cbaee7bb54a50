/*
 * Builds mpz_class values from machine integers, text and Floats, and divides with rounding. The
 * 64-bit kinds go through mpz_import from one native word rather than a gmpxx constructor. The
 * text parser strips a sign and a base prefix, drops underscores after a prefix, then hands the
 * digits to mpz_set_str. Unparsable text yields 0. DivRound corrects a truncated quotient by
 * comparing twice the remainder with the divisor.
 */
#include "lattice/utils/bignum/int.h"

#include <cstdlib>

#include "lattice/utils/errors.h"

namespace lattice::bignum {

mpz_class NewInt() { return mpz_class(0); }
mpz_class NewInt(std::nullptr_t) { return mpz_class(0); }

mpz_class NewInt(long long x) {
  mpz_class z;
  // 0 - unsigned(x) wraps to |x| even for INT64_MIN, whose signed negation would overflow.
  unsigned long long mag = x < 0 ? 0ULL - static_cast<unsigned long long>(x) : static_cast<unsigned long long>(x);
  // One word of sizeof(mag) bytes in native byte order, with no nail bits.
  mpz_import(z.get_mpz_t(), 1, 1, sizeof(mag), 0, 0, &mag);
  if (x < 0) mpz_neg(z.get_mpz_t(), z.get_mpz_t());
  return z;
}
mpz_class NewInt(unsigned long long x) {
  mpz_class z;
  mpz_import(z.get_mpz_t(), 1, 1, sizeof(x), 0, 0, &x);
  return z;
}
mpz_class NewInt(int x) { return mpz_class(static_cast<long>(x)); }
mpz_class NewInt(long x) { return mpz_class(x); }
mpz_class NewInt(unsigned x) { return mpz_class(static_cast<unsigned long>(x)); }
mpz_class NewInt(unsigned long x) { return mpz_class(x); }

mpz_class NewInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1]) {
      case 'x': case 'X': base = 16; prefixed = true; text.remove_prefix(2); break;
      case 'b': case 'B': base = 2; prefixed = true; text.remove_prefix(2); break;
      case 'o': case 'O': base = 8; prefixed = true; text.remove_prefix(2); break;
      // A bare leading zero only drops the '0': "017" leaves "17" in base 8, which is 15.
      default: base = 8; prefixed = true; text.remove_prefix(1); break;
    }
  }
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    // Underscores are kept without a prefix, so decimal text containing them fails to parse and
    // gives 0.
    if (c == '_' && prefixed) continue;
    digits += c;
  }
  mpz_class z;
  // An empty digit string (such as "0x" or "-") or a parse failure gives 0, and the sign is
  // dropped.
  if (digits.empty() || mpz_set_str(z.get_mpz_t(), digits.c_str(), base) != 0) return mpz_class(0);
  if (negative) z = -z;
  return z;
}
mpz_class NewInt(const char* text) { return NewInt(std::string_view(text)); }
mpz_class NewInt(const std::string& text) { return NewInt(std::string_view(text)); }

mpz_class NewInt(const Float& x) { return x.Int(); }
mpz_class NewInt(const mpz_class& x) { return x; }

void DivRound(const mpz_class& a, const mpz_class& b, mpz_class& i) {
  if (sgn(b) == 0) Panicf("division by zero");
  mpz_class q, r;
  // Truncation gives r the sign of a; q and r are computed before i is written, so i may alias a.
  mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
  // |2r| < |b|: the truncated quotient is already the nearest.
  mpz_class twoR = abs(r) * 2;
  if (cmp(twoR, abs(b)) < 0) {
    i = q;
  } else if ((sgn(a) < 0) == (sgn(b) < 0)) {
    i = q + 1;
  } else {
    i = q - 1;
  }
}

}  // namespace lattice::bignum
