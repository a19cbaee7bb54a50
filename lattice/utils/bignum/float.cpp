/*
 * Implements Float over a single mpfr_t, rounding to nearest except where Int truncates. A
 * moved-from Float is marked by a null limb pointer, which live() tests. The destructor, copies
 * and assignments branch on it, so MPFR only clears or copies live values. Member arithmetic
 * writes into the receiver at its own precision, while the free operators go through binary, which
 * allocates a result at the larger operand precision. NewFloat overloads choose a default
 * precision when given 0 and then set the value.
 */
#include "lattice/utils/bignum/float.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "lattice/utils/errors.h"

namespace lattice::bignum {

namespace {

// One rounding mode for every operation except Int, which truncates on purpose.
constexpr mpfr_rnd_t kRound = MPFR_RNDN;

void checkPrec(unsigned prec) {
  // std::cmp_greater compares the unsigned precision with MPFR's signed maximum without conversion
  // surprises; out of range panics.
  if (prec < MPFR_PREC_MIN || std::cmp_greater(prec, MPFR_PREC_MAX)) {
    Panicf("bignum.Float: precision %u out of range [%d, %ld]", prec, int(MPFR_PREC_MIN),
           long(MPFR_PREC_MAX));
  }
}

}  // namespace

Float::Float(unsigned prec) {
  checkPrec(prec);
  mpfr_init2(value_, prec);
  // mpfr_init2 leaves the value NaN, so a new Float is explicitly set to +0.
  mpfr_set_zero(value_, +1);
}

Float::Float(const Float& other) {
  // A moved-from Float copies as another one, so that the values holding it (a scale,
  // parameters) can be copied once moved from.
  if (!other.live()) {
    // The bitwise copy carries the null limb pointer, so the copy is also moved-from and nothing
    // is allocated or shared.
    std::memcpy(value_, other.value_, sizeof(mpfr_t));
    return;
  }
  // Matching the source precision makes the following set exact.
  mpfr_init2(value_, mpfr_get_prec(other.value_));
  mpfr_set(value_, other.value_, kRound);
}

Float::Float(Float&& other) noexcept {
  // Ownership of the limbs moves with the struct; the source is marked empty.
  std::memcpy(value_, other.value_, sizeof(mpfr_t));
  // A null limb pointer makes the source's destructor and assignments skip mpfr_clear, so the
  // limbs have a single owner.
  other.value_->_mpfr_d = nullptr;
}

Float& Float::operator=(const Float& other) {
  if (this == &other) return *this;
  // Becoming moved-from: release our own limbs first, or they would never be cleared.
  if (!other.live()) {
    if (live()) mpfr_clear(value_);
    std::memcpy(value_, other.value_, sizeof(mpfr_t));
    return *this;
  }
  // A moved-from destination has no limbs to resize and must be initialised. mpfr_set_prec on a
  // live one discards its value, which the set below replaces.
  if (!live()) {
    mpfr_init2(value_, mpfr_get_prec(other.value_));
  } else {
    mpfr_set_prec(value_, mpfr_get_prec(other.value_));
  }
  mpfr_set(value_, other.value_, kRound);
  return *this;
}

Float& Float::operator=(Float&& other) noexcept {
  if (this == &other) return *this;
  // Our limbs are released before taking over the source's.
  if (live()) mpfr_clear(value_);
  std::memcpy(value_, other.value_, sizeof(mpfr_t));
  other.value_->_mpfr_d = nullptr;
  return *this;
}

Float::~Float() {
  if (live()) mpfr_clear(value_);
}

unsigned Float::Prec() const { return static_cast<unsigned>(mpfr_get_prec(value_)); }

Float& Float::SetPrec(unsigned prec) {
  checkPrec(prec);
  // Unlike mpfr_set_prec, mpfr_prec_round keeps the value, rounded to the new precision.
  mpfr_prec_round(value_, prec, kRound);
  return *this;
}

Float& Float::SetInt64(int64_t x) {
  mpfr_set_si(value_, x, kRound);
  return *this;
}
Float& Float::SetUint64(uint64_t x) {
  mpfr_set_ui(value_, x, kRound);
  return *this;
}
Float& Float::SetFloat64(double x) {
  mpfr_set_d(value_, x, kRound);
  return *this;
}
Float& Float::SetInt(const mpz_class& x) {
  mpfr_set_z(value_, x.get_mpz_t(), kRound);
  return *this;
}
Float& Float::Set(const Float& x) {
  mpfr_set(value_, x.value_, kRound);
  return *this;
}

Float& Float::Add(const Float& x, const Float& y) {
  mpfr_add(value_, x.value_, y.value_, kRound);
  return *this;
}
Float& Float::Sub(const Float& x, const Float& y) {
  mpfr_sub(value_, x.value_, y.value_, kRound);
  return *this;
}
Float& Float::Mul(const Float& x, const Float& y) {
  mpfr_mul(value_, x.value_, y.value_, kRound);
  return *this;
}
Float& Float::Quo(const Float& x, const Float& y) {
  mpfr_div(value_, x.value_, y.value_, kRound);
  return *this;
}
Float& Float::Sqrt(const Float& x) {
  mpfr_sqrt(value_, x.value_, kRound);
  return *this;
}
Float& Float::Neg(const Float& x) {
  mpfr_neg(value_, x.value_, kRound);
  return *this;
}
Float& Float::Abs(const Float& x) {
  mpfr_abs(value_, x.value_, kRound);
  return *this;
}

double Float::Float64() const { return mpfr_get_d(value_, kRound); }

mpz_class Float::Int() const {
  mpz_class z;
  // NaN and infinities leave z at its default 0. RNDZ truncates, so -2.9 gives -2.
  if (mpfr_number_p(value_)) mpfr_get_z(z.get_mpz_t(), value_, MPFR_RNDZ);
  return z;
}

int Float::Sign() const {
  // NaN has no sign, so it is answered with 0 before asking mpfr_sgn.
  if (mpfr_nan_p(value_)) return 0;
  int s = mpfr_sgn(value_);
  return (s > 0) - (s < 0);
}
bool Float::IsInf() const { return mpfr_inf_p(value_) != 0; }
bool Float::IsNaN() const { return mpfr_nan_p(value_) != 0; }
bool Float::IsInt() const { return mpfr_integer_p(value_) != 0; }

int Float::Cmp(const Float& y) const {
  // mpfr_cmp gives 0 when either side is NaN, hence the header's NaN rule.
  int c = mpfr_cmp(value_, y.value_);
  return (c > 0) - (c < 0);
}

std::string Float::Text(char format, int digits) const {
  if (format != 'e' && format != 'f' && format != 'g') {
    Panicf("bignum.Float.Text: unknown format '%c'", format);
  }
  // The '?' at index 5 becomes the format, e.g. "%.*R*f", which takes a digit count, a rounding
  // mode and then the mpfr value.
  char pattern[] = "%.*R*?";
  pattern[5] = format;
  char* out = nullptr;
  // Negative digit counts are clamped to 0.
  int n = mpfr_asprintf(&out, pattern, std::max(digits, 0), kRound, value_);
  if (n < 0) Panicf("bignum.Float.Text: formatting failed");
  std::string s(out, static_cast<size_t>(n));
  // Strings from mpfr_asprintf must be freed with mpfr_free_str.
  mpfr_free_str(out);
  return s;
}

namespace {

// Example: 3 at 100 bits divided by 3 at 200 bits yields a 200-bit quotient.
Float binary(const Float& x, const Float& y, int (*op)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t)) {
  Float z(std::max(x.Prec(), y.Prec()));
  op(z.get(), x.get(), y.get(), kRound);
  return z;
}

}  // namespace

Float operator+(const Float& x, const Float& y) { return binary(x, y, mpfr_add); }
Float operator-(const Float& x, const Float& y) { return binary(x, y, mpfr_sub); }
Float operator*(const Float& x, const Float& y) { return binary(x, y, mpfr_mul); }
Float operator/(const Float& x, const Float& y) { return binary(x, y, mpfr_div); }
Float operator-(const Float& x) {
  Float z(x.Prec());
  // Neg returns a reference; std::move moves z out instead of copying it.
  return std::move(z.Neg(x));
}
// mpfr_equal_p is false when either side is NaN, so NaN == NaN is false.
bool operator==(const Float& x, const Float& y) { return mpfr_equal_p(x.get(), y.get()) != 0; }
std::partial_ordering operator<=>(const Float& x, const Float& y) {
  // With a NaN operand, every ordered comparison built on this is false.
  if (mpfr_unordered_p(x.get(), y.get())) return std::partial_ordering::unordered;
  int c = mpfr_cmp(x.get(), y.get());
  if (c < 0) return std::partial_ordering::less;
  if (c > 0) return std::partial_ordering::greater;
  return std::partial_ordering::equivalent;
}

Float NewFloat(std::nullptr_t, unsigned prec) { return Float(prec == 0 ? 64 : prec); }

Float NewFloat(long long x, unsigned prec) {
  Float f(prec == 0 ? 64 : prec);
  f.SetInt64(static_cast<int64_t>(x));
  return f;
}
Float NewFloat(unsigned long long x, unsigned prec) {
  Float f(prec == 0 ? 64 : prec);
  f.SetUint64(static_cast<uint64_t>(x));
  return f;
}
Float NewFloat(int x, unsigned prec) { return NewFloat(static_cast<long long>(x), prec); }
Float NewFloat(long x, unsigned prec) { return NewFloat(static_cast<long long>(x), prec); }
Float NewFloat(unsigned x, unsigned prec) { return NewFloat(static_cast<unsigned long long>(x), prec); }
Float NewFloat(unsigned long x, unsigned prec) {
  return NewFloat(static_cast<unsigned long long>(x), prec);
}

Float NewFloat(double x, unsigned prec) {
  // x != x holds only for NaN, which has no Float value to take.
  if (x != x) Panicf("NewFloat(NaN)");
  // 53 bits hold any double exactly.
  Float f(prec == 0 ? 53 : prec);
  f.SetFloat64(x);
  return f;
}

Float NewFloat(const mpz_class& x, unsigned prec) {
  // A 301-bit value such as 2^300+1 gets 301 bits; smaller values keep the 64-bit floor.
  if (prec == 0) prec = std::max<unsigned>(64, static_cast<unsigned>(mpz_sizeinbase(x.get_mpz_t(), 2)));
  Float f(prec);
  f.SetInt(x);
  return f;
}

Float NewFloat(const Float& x, unsigned prec) {
  // Precision 0 keeps x's own precision, making the result an exact copy.
  Float f(prec == 0 ? x.Prec() : prec);
  f.Set(x);
  return f;
}

}  // namespace lattice::bignum
