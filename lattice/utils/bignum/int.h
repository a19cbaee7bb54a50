// Big integers are GMP's mpz_class. NewInt builds one from the accepted kinds;
// other kinds are refused at build time.
#pragma once

#include <gmpxx.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "lattice/utils/bignum/float.h"

namespace lattice::bignum {

mpz_class NewInt();  // 0
mpz_class NewInt(std::nullptr_t);  // 0
mpz_class NewInt(int x);
mpz_class NewInt(long x);
mpz_class NewInt(long long x);
mpz_class NewInt(unsigned x);
mpz_class NewInt(unsigned long x);
mpz_class NewInt(unsigned long long x);
// An integer literal, optionally signed, whose base follows from its prefix: "0x"/"0X"
// hexadecimal, "0b"/"0B" binary, "0o"/"0O" or a bare leading 0 octal, else decimal;
// underscores may separate digits after a prefix. Text that is not a literal gives 0.
mpz_class NewInt(std::string_view text);
mpz_class NewInt(const char* text);
mpz_class NewInt(const std::string& text);
// The integer part, truncated toward zero.
mpz_class NewInt(const Float& x);
mpz_class NewInt(const mpz_class& x);
template <typename T>
  requires std::is_arithmetic_v<T>
mpz_class NewInt(T x) = delete;

// i = a / b rounded to the nearest integer, halves away from zero. i may be a.
// b must not be 0.
void DivRound(const mpz_class& a, const mpz_class& b, mpz_class& i);

}  // namespace lattice::bignum
