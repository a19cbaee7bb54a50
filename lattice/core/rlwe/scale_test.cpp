/*
 * Tests Scale against fixed expectations: exact JSON bytes for a few values and the 111-byte
 * length, round trips through the text, the constructors' stop messages, rounding in BigInt and
 * Uint64, modular and float Mul and Div, ties in Max and Min, the logarithms, and the decoder's
 * handling of case, unknown keys, bad texts and truncated input. The helpers build the expected
 * texts by hand (sci, scaleJSON) and catch Panic to compare its message, so the cases check exact
 * strings rather than relying on the encoder to produce them.
 */
#include "lattice/core/rlwe/scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace lattice::rlwe {
namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A failed result records a test failure and yields an empty string, so the test goes on to a
// clear mismatch instead of dereferencing an empty result.
std::string textOf(const Result<std::vector<uint8_t>>& b) {
  EXPECT_TRUE(b.has_value());
  return b ? std::string(b->begin(), b->end()) : std::string();
}

// The scientific text with 39 fraction digits, written out by hand.
std::string sci(const std::string& lead, int zeros, const std::string& exp) {
  // Example: sci("1.", 39, "e+00") is "1." followed by 39 zeros and "e+00", 45 characters.
  return lead + std::string(static_cast<size_t>(zeros), '0') + exp;
}

const std::string kOne = sci("1.", 39, "e+00");
// kZero is also the text written for an absent Mod.
const std::string kZero = sci("0.", 39, "e+00");

std::string scaleJSON(const std::string& value, const std::string& mod) {
  return "{\"Value\":\"" + value + "\",\"Mod\":\"" + mod + "\"}";
}

bignum::Float floatOf(const char* text, unsigned prec = ScalePrecision) {
  bignum::Float f(prec);
  // The parse status is not checked; every caller here passes a valid decimal literal, rounded to
  // nearest at prec bits.
  mpfr_set_str(f.get(), text, 10, MPFR_RNDN);
  return f;
}

// Going through NewScale gives the value 128-bit precision and applies the constructor's checks.
Scale scaleOf(const char* text) { return NewScale(floatOf(text)); }

template <typename F>
std::string panicMessage(F&& f) {
  // Returns the message of a Panic thrown by f, or "<no panic>" so that a missing stop shows as a
  // string mismatch; other exceptions propagate.
  try {
    f();
  } catch (const Panic& p) {
    return p.what();
  }
  return "<no panic>";
}

TEST(Scale, PrecisionConstants) {
  // 39 = ceil(128 / log2 10), and 111 = 2 * 39 + 33.
  EXPECT_EQ(ScalePrecisionLog10, 39);
  EXPECT_EQ(Scale().BinarySize(), 111);
}

TEST(Scale, KnownAnswerBytes) {
  struct Case {
    const char* name;
    Scale s;
    std::string want;
  };
  // withMod has a nonzero Mod, so its Mod text must round-trip into Mod rather than into an absent
  // one.
  Scale withMod = NewScale(uint64_t{5});
  withMod.Mod = mpz_class(7);
  // 2^40 = 1099511627776 has 12 fraction digits after the lead digit, so 27 zeros pad it to 39;
  // 0.5 is written with exponent e-01.
  const Case cases[] = {
      {"one", NewScale(1), scaleJSON(kOne, kZero)},
      {"zero", NewScale(0), scaleJSON(kZero, kZero)},
      {"2^40", NewScale(uint64_t{1} << 40), scaleJSON(sci("1.099511627776", 27, "e+12"), kZero)},
      {"0.5", NewScale(0.5), scaleJSON(sci("5.", 39, "e-01"), kZero)},
      {"mod 7", withMod, scaleJSON(sci("5.", 39, "e+00"), sci("7.", 39, "e+00"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = textOf(c.s.MarshalBinary());
    EXPECT_EQ(got, c.want);
    // Every case, zero and modular included, must keep the fixed length.
    EXPECT_EQ(got.size(), 111u);

    Scale back;
    ASSERT_FALSE(back.UnmarshalBinary(bytesOf(got)));
    // Equal compares values only, so Mod is checked separately below.
    EXPECT_TRUE(back.Equal(c.s));
    EXPECT_EQ(back.Mod.has_value(), c.s.Mod.has_value());
    if (c.s.Mod) {
      EXPECT_EQ(*back.Mod, *c.s.Mod);
    }
  }
}

TEST(Scale, TextCarriesAll128Bits) {
  // 40 significant digits carry a 128-bit value exactly through the text.
  Scale third = NewScale(1).Div(NewScale(3));
  // 1/3 has no finite binary form, so its 128-bit rounding checks that 39 fraction digits bring
  // back every bit, and that it differs from the double 1/3.
  auto bytes = third.MarshalJSON();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 111u);
  Scale back;
  ASSERT_FALSE(back.UnmarshalJSON(*bytes));
  EXPECT_EQ(back.Value.Cmp(third.Value), 0);
  EXPECT_NE(back.Value.Cmp(NewScale(1.0 / 3.0).Value), 0);
}

TEST(Scale, NewScaleConversions) {
  EXPECT_EQ(NewScale(int64_t{42}).Value.Float64(), 42.0);
  EXPECT_EQ(NewScale(std::numeric_limits<uint64_t>::max()).Uint64(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(NewScale(mpz_class("123456789012345678901234567890")).BigInt(), mpz_class("123456789012345678901234567890"));
  EXPECT_EQ(NewScale(0.1).Value.Float64(), 0.1);  // the double's exact value

  // A wider float is rounded to 128 bits; every scale has 128-bit precision.
  bignum::Float wide = floatOf("1.00000000000000000000000000000000000000000000000000001", 256);
  // The extra digit lies far below 2^-128 relative to 1, so rounding to 128 bits gives exactly 1.
  Scale s = NewScale(wide);
  EXPECT_EQ(s.Value.Prec(), ScalePrecision);
  EXPECT_EQ(s.Cmp(NewScale(1)), 0);

  // From a scale: the value only.
  Scale modular = NewScale(9);
  modular.Mod = mpz_class(11);
  Scale copy = NewScale(modular);
  EXPECT_TRUE(copy.Equal(modular));
  EXPECT_FALSE(copy.Mod.has_value());

  // A negative zero is written as zero, keeping the fixed length.
  EXPECT_EQ(NewScale(-0.0).MarshalJSON()->size(), 111u);
}

TEST(Scale, NewScaleStopsOnInvalidInput) {
  struct Case {
    const char* name;
    std::function<void()> f;
    std::string want;
  };
  // The expected texts show which overload ran: integer and big-float inputs use the shorter
  // message, doubles the one naming NaN and Inf; int -1 reaches the mpz overload through the
  // template.
  const Case cases[] = {
      {"int -1", [] { NewScale(-1); }, "scale cannot be negative, but is -1.000000"},
      {"big int", [] { NewScale(mpz_class(-3)); }, "scale cannot be negative, but is -3.000000"},
      {"big float", [] { NewScale(floatOf("-0.5")); }, "scale cannot be negative, but is -0.500000"},
      {"big float inf",
       [] {
         bignum::Float f(ScalePrecision);
         mpfr_set_inf(f.get(), 1);
         // A big-float infinity gets the short message, since that overload uses it for NaN,
         // infinity and negative values alike.
         NewScale(f);
       },
       "scale cannot be negative, but is +Inf"},
      {"double -2", [] { NewScale(-2.0); }, "scale cannot be negative, NaN or Inf, but is -2.000000"},
      {"NaN", [] { NewScale(std::nan("")); }, "scale cannot be negative, NaN or Inf, but is NaN"},
      {"+Inf", [] { NewScale(HUGE_VAL); }, "scale cannot be negative, NaN or Inf, but is +Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(panicMessage(c.f), c.want);
  }
}

TEST(Scale, IntegerViews) {
  struct Case {
    const char* value;
    int64_t bigInt;
    uint64_t u64;
  };
  // BigInt adds one half and truncates (1.5 gives 2, 2.5 gives 3, 0.49 gives 0); Uint64 only
  // truncates (2.9 gives 2).
  const Case cases[] = {
      {"1.5", 2, 1}, {"2.5", 3, 2}, {"2.4", 2, 2}, {"2.9", 3, 2}, {"0", 0, 0}, {"0.49", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Scale s = scaleOf(c.value);
    EXPECT_EQ(s.BigInt(), mpz_class(static_cast<long>(c.bigInt)));
    EXPECT_EQ(s.Uint64(), c.u64);
  }
  // 2^70 is above the 64-bit range, so Uint64 saturates.
  Scale huge = NewScale(mpz_class(1) << 70);
  EXPECT_EQ(huge.Uint64(), std::numeric_limits<uint64_t>::max());
  Scale negative;
  // Setting Value directly skips NewScale's check, the only way here to get a negative scale.
  negative.Value.SetFloat64(-3.5);
  EXPECT_EQ(negative.Uint64(), 0u);
}

TEST(Scale, ModularMulDiv) {
  Scale five = NewScale(5);
  five.Mod = mpz_class(7);
  Scale four = NewScale(4);
  four.Mod = mpz_class(1000);  // s1's Mod is never looked at

  Scale p = five.Mul(four);
  // 5 * 4 = 20, which is 6 mod 7, using the receiver's Mod 7 and not four's 1000.
  EXPECT_EQ(p.Uint64(), 6u);
  ASSERT_TRUE(p.Mod.has_value());
  EXPECT_EQ(*p.Mod, 7);

  Scale q = five.Div(four);  // 5 * 4^-1 = 5 * 2 = 10 = 3 (mod 7)
  EXPECT_EQ(q.Uint64(), 3u);
  ASSERT_TRUE(q.Mod.has_value());
  EXPECT_EQ(*q.Mod, 7);

  // Integer parts toward zero before the modular product.
  Scale frac = scaleOf("5.9");
  frac.Mod = mpz_class(7);
  // 5.9 and 4.7 become 5 and 4, so the product is the same 6 as above.
  EXPECT_EQ(frac.Mul(scaleOf("4.7")).Uint64(), 6u);

  // Without Mod the float quotient 5 / 4 = 1.25 is exact and the result carries no Mod.
  Scale plain = NewScale(5).Div(NewScale(4));
  EXPECT_EQ(plain.Float64(), 1.25);
  EXPECT_FALSE(plain.Mod.has_value());
  EXPECT_EQ(NewScale(3).Mul(NewScale(0.5)).Float64(), 1.5);
}

TEST(Scale, DivWithoutInverseStops) {
  Scale six = NewScale(6);
  six.Mod = mpz_class(8);
  // 2 and 8 share the factor 2, so 2 has no inverse mod 8.
  EXPECT_THROW(six.Div(NewScale(2)), Panic);
  // The float path refuses a zero divisor by its own check.
  EXPECT_THROW(NewScale(1).Div(NewScale(0)), Panic);
}

TEST(Scale, MaxMinTieReturnsReceiver) {
  Scale a = NewScale(3);
  a.Mod = mpz_class(11);
  Scale b = NewScale(3);
  b.Mod = mpz_class(13);
  // On a tie both Max and Min return the receiver, which the returned Mod shows.
  EXPECT_EQ(*a.Max(b).Mod, 11);
  EXPECT_EQ(*a.Min(b).Mod, 11);
  EXPECT_EQ(*b.Max(a).Mod, 13);

  Scale c = NewScale(4);
  // 4 is larger, so Max returns c without a Mod and Min returns a with Mod 11.
  EXPECT_FALSE(a.Max(c).Mod.has_value());
  EXPECT_EQ(*a.Min(c).Mod, 11);
  EXPECT_EQ(a.Cmp(c), -1);
  EXPECT_EQ(c.Cmp(a), 1);
  EXPECT_TRUE(a.Equal(b));
}

TEST(Scale, Logarithms) {
  EXPECT_EQ(NewScale(uint64_t{1} << 40).Log2(), 40.0);
  // Zero gives the log of zero, minus infinity.
  EXPECT_EQ(NewScale(0).Log2(), -std::numeric_limits<double>::infinity());

  Scale one = NewScale(1);
  // 1 + 2^-20 is exact as a double; the ratio 2^-20 / (1 + 2^-20) is just under 2^-20, so
  // Log2Delta is just over 20.
  Scale near = NewScale(1.0 + std::ldexp(1.0, -20));
  double d = one.Log2Delta(near);
  EXPECT_GT(d, 20.0);
  EXPECT_LT(d, 20.001);
  // InDelta holds for any threshold up to Log2Delta, so 20 passes and 21 does not.
  EXPECT_TRUE(one.InDelta(near, 20.0));
  EXPECT_FALSE(one.InDelta(near, 21.0));
  EXPECT_EQ(one.Log2Delta(NewScale(1)), std::numeric_limits<double>::infinity());
  // Both orders divide by the larger value, so the result is the same.
  EXPECT_EQ(near.Log2Delta(one), d);
}

TEST(Scale, ModBelow2To128RoundTrips) {
  // 2^128 - 1 uses every bit of the 128-bit mantissa; it and the smaller values must come back as
  // the same integer.
  for (const char* m : {"340282366920938463463374607431768211455", "2305843009213693951", "134215681"}) {
    SCOPED_TRACE(m);
    Scale s = NewScale(12345);
    s.Mod = mpz_class(m);
    Scale back;
    ASSERT_FALSE(back.UnmarshalJSON(*s.MarshalJSON()));
    ASSERT_TRUE(back.Mod.has_value());
    EXPECT_EQ(*back.Mod, mpz_class(m));
  }
}

TEST(Scale, UnmarshalJSON) {
  struct Case {
    const char* name;
    std::string json;
    std::string err;  // empty: success
    double value;     // checked on success
    bool hasMod;
  };
  const std::string two = sci("2.", 39, "e+00");
  // Short texts such as "2.5" and "0" are accepted; "1e1" sets Mod to 10, so hasMod is true; a
  // missing Mod key fails because its empty text is not a number; a JSON number where a string is
  // expected fails with the type error.
  const Case cases[] = {
      {"keys in any case", "{\"vALue\":\"" + two + "\",\"MOD\":\"" + kZero + "\"}", "", 2, false},
      {"unknown keys ignored", "{\"Value\":\"" + two + "\",\"Extra\":[1,2],\"Mod\":\"1e1\"}", "", 2, true},
      {"short texts", "{\"Value\":\"2.5\",\"Mod\":\"0\"}", "", 2.5, false},
      {"no Mod", "{\"Value\":\"" + two + "\"}", "Scale: UnmarshalJSON: s.Mod != exact", 0, false},
      {"Mod not a number", scaleJSON(two, "seven"), "Scale: UnmarshalJSON: s.Mod != exact", 0, false},
      {"Value not a number", scaleJSON("two", kZero), "Scale: UnmarshalJSON: s.Value != exact", 0, false},
      {"Value with blanks", scaleJSON(" 2", kZero), "Scale: UnmarshalJSON: s.Value != exact", 0, false},
      {"Value a number", "{\"Value\":2,\"Mod\":\"0\"}",
       "json: cannot unmarshal number into field Scale.Value of type string", 0, false},
      {"not an object", "[1]", "json: cannot unmarshal array into field Scale of type object", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scale s;
    Error err = s.UnmarshalJSON(bytesOf(c.json));
    if (c.err.empty()) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(s.Float64(), c.value);
      EXPECT_EQ(s.Mod.has_value(), c.hasMod);
    } else {
      EXPECT_EQ(err.Message(), c.err);
    }
  }
}

TEST(Scale, ZeroModKeepsPreviousMod) {
  Scale s = NewScale(3);
  s.Mod = mpz_class(17);
  // A zero Mod text keeps the 17; only Value changes.
  ASSERT_FALSE(s.UnmarshalJSON(bytesOf(scaleJSON(kOne, kZero))));
  ASSERT_TRUE(s.Mod.has_value());
  EXPECT_EQ(*s.Mod, 17);
  EXPECT_EQ(s.Float64(), 1.0);
}

TEST(Scale, MalformedInputLeavesScale) {
  std::string good = textOf(NewScale(1).MarshalJSON());
  // Every seventh prefix of a valid text, the empty one at cut 0 included, is incomplete JSON, and
  // each must fail and leave the value 9.
  for (size_t cut = 0; cut < good.size(); cut += 7) {
    Scale s = NewScale(9);
    EXPECT_TRUE(s.UnmarshalJSON(bytesOf(good.substr(0, cut)))) << cut;
    EXPECT_EQ(s.Float64(), 9.0);
  }
}

}  // namespace
}  // namespace lattice::rlwe
