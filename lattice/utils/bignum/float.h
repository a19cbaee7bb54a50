// Float: an arbitrary-precision binary float, a thin RAII owner of one mpfr_t.
//
// Every Float carries its own precision in bits; results are rounded to nearest,
// ties to even. The member arithmetic (z.Add(x, y), ...) rounds to z's precision;
// the free operators return a new Float at the larger precision of their operands.
// get() exposes the mpfr_t for any MPFR routine not wrapped here. A moved-from Float
// may only be assigned to, copied (the copy is moved-from too) or destroyed.
#pragma once

#include <mpfr.h>

#include <compare>
#include <cstdint>
#include <string>
#include <type_traits>

#include <gmpxx.h>

namespace lattice::bignum {

class Float {
 public:
  // The value 0 at prec bits (prec >= 1).
  explicit Float(unsigned prec = 53);
  Float(const Float& other);
  Float(Float&& other) noexcept;
  Float& operator=(const Float& other);  // takes other's precision and value
  Float& operator=(Float&& other) noexcept;
  ~Float();

  unsigned Prec() const;
  // Changes the precision, rounding the value to it.
  Float& SetPrec(unsigned prec);

  // Setters keep this Float's precision and round the value to it.
  Float& SetInt64(int64_t x);
  Float& SetUint64(uint64_t x);
  Float& SetFloat64(double x);
  Float& SetInt(const mpz_class& x);
  Float& Set(const Float& x);

  // z = x op y, rounded to z's precision; z may be x or y.
  Float& Add(const Float& x, const Float& y);
  Float& Sub(const Float& x, const Float& y);
  Float& Mul(const Float& x, const Float& y);
  Float& Quo(const Float& x, const Float& y);
  Float& Sqrt(const Float& x);
  Float& Neg(const Float& x);
  Float& Abs(const Float& x);

  // The nearest double.
  double Float64() const;
  // The integer part, truncated toward zero (0 for NaN and infinities).
  mpz_class Int() const;

  int Sign() const;  // -1, 0 or +1 (0 for NaN)
  bool IsInf() const;
  bool IsNaN() const;
  bool IsInt() const;
  // -1, 0, +1 as x < y, x == y, x > y (NaN compares as equal to nothing, giving 0).
  int Cmp(const Float& y) const;

  // printf-style text: format 'e', 'f' or 'g' with the given number of digits
  // (after the point for 'e' and 'f', significant for 'g').
  std::string Text(char format, int digits) const;

  mpfr_ptr get() { return value_; }
  mpfr_srcptr get() const { return value_; }

 private:
  bool live() const { return value_->_mpfr_d != nullptr; }
  mpfr_t value_;
};

Float operator+(const Float& x, const Float& y);
Float operator-(const Float& x, const Float& y);
Float operator*(const Float& x, const Float& y);
Float operator/(const Float& x, const Float& y);
Float operator-(const Float& x);
bool operator==(const Float& x, const Float& y);
std::partial_ordering operator<=>(const Float& x, const Float& y);

// NewFloat(x, prec): a new Float of prec bits set from x, rounded to nearest (ties to
// even). With prec 0 the precision is the one that holds x exactly: 64 bits for
// machine integers, 53 for a double, max(64, bit length) for a big integer and x's own
// for a Float. Kinds other than those below are refused at build time.
Float NewFloat(std::nullptr_t, unsigned prec);  // 0
Float NewFloat(int x, unsigned prec);
Float NewFloat(long x, unsigned prec);
Float NewFloat(long long x, unsigned prec);
Float NewFloat(unsigned x, unsigned prec);
Float NewFloat(unsigned long x, unsigned prec);
Float NewFloat(unsigned long long x, unsigned prec);
Float NewFloat(double x, unsigned prec);
Float NewFloat(const mpz_class& x, unsigned prec);
Float NewFloat(const Float& x, unsigned prec);
template <typename T>
  requires std::is_arithmetic_v<T>
Float NewFloat(T x, unsigned prec) = delete;

}  // namespace lattice::bignum
