/*
 * Implements Scale. The constructors check their input and round it to a 128-bit float. The
 * arithmetic takes the float or the modular integer path depending on the receiver's Mod. The JSON
 * codec writes both fields as fixed-width scientific text and reads them back through a strict
 * decimal check before MPFR parses them. Every constructor ends in fromFloat, which fixes the
 * precision and the sign of zero. FromJSON sets Value before it parses Mod, so a bad Mod text
 * leaves the new Value in place.
 */
#include "lattice/core/rlwe/scale.h"

#include <algorithm>
#include <limits>

#include "lattice/core/rlwe/json_fields.h"
#include "lattice/utils/bignum/log.h"

namespace lattice::rlwe {

namespace {

// "%f" of a big float: six fraction digits, signed infinities as +Inf / -Inf.
std::string formatF(const bignum::Float& v) {
  // NaN is tested first since it carries no sign to choose between +Inf and -Inf.
  if (v.IsNaN()) return "NaN";
  if (v.IsInf()) return v.Sign() > 0 ? "+Inf" : "-Inf";
  return v.Text('f', 6);
}

std::string formatF(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // %f also gives six fraction digits, so both overloads print alike, e.g. -2.0 as -2.000000.
  return Sprintf("%f", v);
}

// Rounds x to 128 bits, turning -0 into +0 so that the text keeps its fixed length.
Scale fromFloat(const bignum::Float& x) {
  Scale s;
  s.Value.Set(x);
  // Sign() is 0 for both zeros, so this also catches the negative zero that NewScale(-0.0) would
  // otherwise keep.
  if (s.Value.Sign() == 0) s.Value.SetUint64(0);
  return s;
}

bignum::Float intToFloat(const mpz_class& x) {
  bignum::Float f(ScalePrecision);
  f.SetInt(x);
  return f;
}

// Whether text is a plain decimal number: sign, digits with an optional point (at least
// one digit), an optional exponent. Rejects what the float parser would also take
// (white space, "inf", "nan", "@" forms), which no writer of scales produces.
bool isDecimalNumber(std::string_view t) {
  // Example: "2.5" has no sign, one digit, the point and one more digit, and ends at size 3, so it
  // passes; "." and "1e" are rejected.
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  // digits counts both sides of the point, so "5." and ".5" pass but a lone sign or point does
  // not.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  // Any trailing character, such as a blank after the number, leaves i short of the end and
  // rejects the text.
  return i == t.size();
}

bool parseFloat(const std::string& text, bignum::Float& out) {
  // out is written even when the result is then rejected, so FromJSON always parses into a
  // temporary.
  if (!isDecimalNumber(text)) return false;
  // An exponent beyond the float range would give an infinity, which no scale can be.
  return mpfr_set_str(out.get(), text.c_str(), 10, MPFR_RNDN) == 0 && mpfr_number_p(out.get()) != 0;
}

}  // namespace

// With 39 fraction digits each text is one lead digit, the point, 39 digits and a four-character
// exponent, 45 characters while the decimal exponent has two digits; two texts plus the 21
// characters of the JSON frame give 111.
std::string scaleText(const bignum::Float& v) {
  // 40 significant digits rounded to nearest, ties to even; the exponent has a sign and
  // at least two digits, and zero is written 0.000...e+00.
  return v.Text('e', ScalePrecisionLog10);
}

Scale NewScale(const mpz_class& s) {
  // The message goes through formatF, so -3 is shown as -3.000000.
  if (sgn(s) < 0) Panicf("scale cannot be negative, but is %s", formatF(intToFloat(s)).c_str());
  return fromFloat(intToFloat(s));
}

Scale NewScale(const bignum::Float& s) {
  // NaN and infinities share the negative message here, unlike the double overload: +Inf gives
  // "scale cannot be negative, but is +Inf".
  if (s.IsNaN() || s.IsInf() || s.Sign() < 0) {
    Panicf("scale cannot be negative, but is %s", formatF(s).c_str());
  }
  return fromFloat(s);
}

Scale NewScale(double s) {
  if (std::isnan(s) || std::isinf(s) || s < 0) {
    Panicf("scale cannot be negative, NaN or Inf, but is %s", formatF(s).c_str());
  }
  bignum::Float f(ScalePrecision);
  // A double converts exactly, so NewScale(0.1) holds the double's binary value, not one tenth.
  f.SetFloat64(s);
  return fromFloat(f);
}

// Only Value is passed on, so the result has no Mod.
Scale NewScale(const Scale& s) { return NewScale(s.Value); }

mpz_class Scale::BigInt() const {
  // Int truncates, so adding one half first rounds: 2.5 gives 3.0 and then 3, while 2.4 gives 2.9
  // and then 2.
  bignum::Float half(Value.Prec());
  half.SetFloat64(0.5);
  bignum::Float sum(Value.Prec());
  sum.Add(Value, half);
  return sum.Int();
}

double Scale::Float64() const { return Value.Float64(); }

uint64_t Scale::Uint64() const {
  // NaN and negative values give 0; infinity and anything at or above 2^64 give the maximum;
  // otherwise the value is truncated, e.g. 2.9 gives 2.
  if (Value.IsNaN() || Value.Sign() < 0) return 0;
  if (Value.IsInf()) return std::numeric_limits<uint64_t>::max();
  mpz_class i = Value.Int();
  if (!i.fits_ulong_p()) return std::numeric_limits<uint64_t>::max();
  return i.get_ui();
}

double Scale::Log2() const {
  // ln(Value) / ln 2 is taken at Value's precision and only then rounded to a double, so 2^40
  // gives exactly 40.
  bignum::Float ln = bignum::Log(Value);
  bignum::Float ln2 = bignum::Log2(Value.Prec());
  bignum::Float q(Value.Prec());
  q.Quo(ln, ln2);
  return q.Float64();
}

Scale Scale::Mul(const Scale& s1) const {
  if (Mod) {
    // Both factors are truncated to integers first, so 5.9 times 4.7 becomes 5 * 4 = 20, which is
    // 6 mod 7; mpz_mod keeps the result in [0, Mod).
    mpz_class r = Value.Int() * s1.Value.Int();
    mpz_mod(r.get_mpz_t(), r.get_mpz_t(), Mod->get_mpz_t());
    Scale out;
    out.Value.SetInt(r);
    out.Mod = *Mod;
    return out;
  }
  Scale out;
  // Without a Mod on the receiver the result has no Mod, even if s1 has one.
  out.Value = Value * s1.Value;
  return out;
}

Scale Scale::Div(const Scale& s1) const {
  if (Mod) {
    mpz_class inv;
    mpz_class b = s1.Value.Int();
    // mpz_invert returns 0 when b and Mod share a factor, e.g. b = 2 with Mod = 8.
    if (mpz_invert(inv.get_mpz_t(), b.get_mpz_t(), Mod->get_mpz_t()) == 0) {
      Panicf("Scale.Div: %s has no inverse modulo %s", b.get_str().c_str(), Mod->get_str().c_str());
    }
    // Example: 5 / 4 mod 7 uses 4^-1 = 2, so 5 * 2 = 10 reduces to 3.
    mpz_class r = Value.Int() * inv;
    mpz_mod(r.get_mpz_t(), r.get_mpz_t(), Mod->get_mpz_t());
    Scale out;
    out.Value.SetInt(r);
    out.Mod = *Mod;
    return out;
  }
  // The float path needs its own zero check because only the modular path goes through the inverse
  // test.
  if (s1.Value.Sign() == 0) Panicf("Scale.Div: division by a zero scale");
  Scale out;
  out.Value = Value / s1.Value;
  return out;
}

int Scale::Cmp(const Scale& s1) const { return Value.Cmp(s1.Value); }

// The whole scale is returned, Mod included; the comparison is strict, so a tie keeps the
// receiver.
Scale Scale::Max(const Scale& s1) const { return Cmp(s1) < 0 ? s1 : *this; }

Scale Scale::Min(const Scale& s1) const { return Cmp(s1) > 0 ? s1 : *this; }

double Scale::Log2Delta(const Scale& s1) const {
  // The difference is taken at the wider of the two precisions, so it is not rounded before the
  // ratio.
  unsigned prec = std::max(Value.Prec(), s1.Value.Prec());
  bignum::Float d(prec);
  d.Sub(Value, s1.Value);
  d.Abs(d);
  // Equal values would need the log of zero; +Inf says they agree in every bit.
  if (d.Sign() == 0) return std::numeric_limits<double>::infinity();
  // Dividing by the larger value keeps the ratio at most 1 for non-negative scales, so the negated
  // log is a bit count: 1 against 1 + 2^-20 gives a little over 20.
  const bignum::Float& max = Cmp(s1) >= 0 ? Value : s1.Value;
  d.Quo(d, max);
  bignum::Float ln = bignum::Log(d);
  bignum::Float ln2 = bignum::Log2(Value.Prec());
  bignum::Float q(prec);
  q.Quo(ln, ln2);
  return -q.Float64();
}

nlohmann::ordered_json Scale::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Both fields are always written, an absent Mod as zero, so the length does not depend on Mod.
  j["Value"] = scaleText(Value);
  bignum::Float mod(ScalePrecision);
  // mod is a 128-bit float, so any Mod below 2^128 survives the text exactly.
  if (Mod) mod.SetInt(*Mod);
  j["Mod"] = scaleText(mod);
  return j;
}

Result<std::vector<uint8_t>> Scale::MarshalJSON() const {
  // dump() without indentation writes no blanks, which the fixed 111-byte size relies on.
  std::string s = ToJSON().dump();
  return std::vector<uint8_t>(s.begin(), s.end());
}

Error Scale::FromJSON(const nlohmann::ordered_json& j) {
  // null is read as an object with neither field and then fails on the empty Value text.
  if (!j.is_null() && !j.is_object()) return jsonfields::TypeError(j, "Scale", "object");
  std::string value, mod;
  if (j.is_object()) {
    // Index 0 is Value and 1 is Mod; the index picks both the target string and the field name in
    // a type error.
    Error err = jsonfields::ForEachField(j, {"Value", "Mod"}, [&](size_t i, const nlohmann::ordered_json& v) {
      return jsonfields::ReadString(v, i == 0 ? "Scale.Value" : "Scale.Mod", i == 0 ? value : mod);
    });
    if (err) return err;
  }

  bignum::Float parsed(ScalePrecision);
  // Value is replaced only after its text parses, so a bad Value text leaves the scale unchanged.
  if (!parseFloat(value, parsed)) return Error("Scale: UnmarshalJSON: s.Value != exact");
  Value = std::move(parsed);

  bignum::Float m(ScalePrecision);
  // A missing Mod key leaves mod empty, which isDecimalNumber rejects, so this fails after Value
  // was already set.
  if (!parseFloat(mod, m)) return Error("Scale: UnmarshalJSON: s.Mod != exact");
  // A zero Mod text keeps any earlier Mod instead of clearing it; a nonzero text is truncated to
  // an integer, e.g. "1e1" gives 10.
  if (m.Sign() != 0) Mod = m.Int();
  return Error();
}

Error Scale::UnmarshalJSON(std::span<const uint8_t> p) {
  nlohmann::ordered_json j;
  // A parse error returns before FromJSON, so malformed bytes leave the scale unchanged.
  if (Error err = jsonfields::Parse(p, j)) return err;
  return FromJSON(j);
}

}  // namespace lattice::rlwe
