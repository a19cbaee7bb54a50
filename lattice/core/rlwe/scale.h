// Scale: the scaling factor of a plaintext's message, a 128-bit binary float optionally
// tied to an integer modulus (with a modulus, Mul and Div act on the integer parts
// modulo it). Its byte form is its JSON text, 111 bytes for every scale the library
// makes, so that the metadata embedding it has a fixed size.
//
// A Scale is a value: copies are independent, and every operation but the two
// decoders leaves the receiver unchanged.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gmpxx.h>
#include <nlohmann/json.hpp>

#include "lattice/utils/bignum/float.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

// Precision in bits of every scale made here.
inline constexpr unsigned ScalePrecision = 128;

// Fraction digits of the JSON texts: ceil(128 / log2 10) = 39 (40 significant digits
// carry a 128-bit value exactly through text).
inline const int ScalePrecisionLog10 =
    static_cast<int>(std::ceil(static_cast<double>(ScalePrecision) / std::log2(10.0)));

struct Scale {
  bignum::Float Value{ScalePrecision};
  std::optional<mpz_class> Mod;

  // The value rounded to the nearest integer, halves up.
  mpz_class BigInt() const;
  // The nearest double.
  double Float64() const;
  // The integer part toward zero; 0 for negative values, 2^64 - 1 above the range.
  uint64_t Uint64() const;
  // log2 of the value (minus infinity for zero).
  double Log2() const;

  // With a Mod on the receiver: (a op b) mod Mod on the integer parts, keeping Mod;
  // otherwise the float product / quotient. s1's Mod is never looked at.
  // Div stops the program for a divisor without inverse modulo Mod, or a zero divisor.
  Scale Mul(const Scale& s1) const;
  Scale Div(const Scale& s1) const;

  // Numeric comparison of the values; Mod plays no part.
  int Cmp(const Scale& s1) const;
  bool Equal(const Scale& s1) const { return Cmp(s1) == 0; }
  // The larger / smaller whole scale; the receiver on a tie.
  Scale Max(const Scale& s1) const;
  Scale Min(const Scale& s1) const;

  // Number of leading bits in which the two values agree: -log2(|a - b| / max(a, b));
  // +Inf for equal values (two zero scales included).
  double Log2Delta(const Scale& s1) const;
  bool InDelta(const Scale& s1, double log2Delta) const { return log2Delta <= Log2Delta(s1); }

  // 2 * ScalePrecisionLog10 + 33 = 111, whatever the value.
  int64_t BinarySize() const { return 2 * ScalePrecisionLog10 + 33; }

  // {"Value":"<text>","Mod":"<text>"}: scientific texts with ScalePrecisionLog10
  // fraction digits; an absent Mod is written as zero.
  Result<std::vector<uint8_t>> MarshalJSON() const;
  Result<std::vector<uint8_t>> MarshalBinary() const { return MarshalJSON(); }
  // Keys without regard to case, unknown keys ignored. A malformed text leaves the scale
  // unchanged; a Mod text that is not a number fails with
  // "Scale: UnmarshalJSON: s.Mod != exact" after Value was set.
  Error UnmarshalJSON(std::span<const uint8_t> p);
  Error UnmarshalBinary(std::span<const uint8_t> p) { return UnmarshalJSON(p); }

  // The same on parsed JSON, for records that embed a scale.
  nlohmann::ordered_json ToJSON() const;
  Error FromJSON(const nlohmann::ordered_json& j);
};

// Scales converted at 128 bits, without Mod. Negative, NaN and infinite inputs stop the
// program ("scale cannot be negative, but is %f" /
// "scale cannot be negative, NaN or Inf, but is %f"); kinds other than these are
// refused at build time.
Scale NewScale(const mpz_class& s);
Scale NewScale(const bignum::Float& s);
Scale NewScale(double s);
Scale NewScale(const Scale& s);
template <typename T>
  requires(std::integral<T> && !std::same_as<T, bool>)
Scale NewScale(T s) {
  if constexpr (std::is_signed_v<T>) {
    return NewScale(mpz_class(static_cast<long>(s)));
  } else {
    return NewScale(mpz_class(static_cast<unsigned long>(s)));
  }
}
inline Scale NewScale(float s) { return NewScale(static_cast<double>(s)); }

// The scientific text of a value: ScalePrecisionLog10 digits after the point, the
// decimal exponent with a sign and at least two digits.
std::string scaleText(const bignum::Float& v);

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::Scale> {
  static constexpr std::string_view value = "rlwe.Scale";
};
}  // namespace lattice
