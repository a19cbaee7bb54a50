/*
 * Tests for the bignum helpers, each against hand-traced values. They cover DivRound's rounding,
 * including an output that aliases the dividend, and NewInt's accepted kinds and literal prefixes.
 * They also check NewFloat's precision defaults and ties-to-even rounding, and Float copies and
 * moves, including moved-from values. Log2 and Log are checked against MPFR's own constant.
 * RandInt is run against ScriptSource, which hands out scripted bytes a few at a time so that
 * short reads and rejected draws can be followed byte by byte.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lattice/utils/bignum/bignum.h"

namespace lattice::bignum {
namespace {

TEST(DivRound, NearestHalvesAwayFromZero) {
  struct Case {
    long a, b, want;
  };
  // Traced through DivRound: 7/2 truncates to q=3, r=1, and |2r|=2 is not below 2 with the signs
  // agreeing, so 4. -7/2 gives q=-3, r=-1 with the signs differing, so -4. 5/3 gives q=1, r=2, and
  // 4>=3, so 2. 4/3 gives q=1, r=1, and 2<3, so 1.
  const Case cases[] = {{7, 2, 4},  {-7, 2, -4}, {7, -2, -4}, {-7, -2, 4}, {5, 3, 2},
                        {4, 3, 1},  {-5, 3, -2}, {-4, 3, -1}, {0, 5, 0},   {6, 3, 2},
                        {-1, 2, -1}, {1, 3, 0}};
  for (const auto& c : cases) {
    mpz_class i;
    DivRound(mpz_class(c.a), mpz_class(c.b), i);
    EXPECT_EQ(i, c.want) << c.a << "/" << c.b;
    mpz_class a(c.a);
    DivRound(a, mpz_class(c.b), a);  // output aliasing the dividend
    EXPECT_EQ(a, c.want) << c.a << "/" << c.b << " in place";
  }
  // 2^200+1 over 2 truncates to 2^199 with remainder 1, an exact half, which rounds away from zero
  // to 2^199+1 well beyond machine words.
  mpz_class big = (mpz_class(1) << 200) + 1, i;
  DivRound(big, mpz_class(2), i);
  EXPECT_EQ(i, (mpz_class(1) << 199) + 1);
}

TEST(NewInt, AcceptedKinds) {
  EXPECT_EQ(NewInt(), 0);
  EXPECT_EQ(NewInt(nullptr), 0);
  EXPECT_EQ(NewInt(-3), -3);
  // INT64_MIN is the one int64_t whose negation does not fit, so this checks the unsigned
  // magnitude path.
  EXPECT_EQ(NewInt(INT64_MIN), mpz_class("-9223372036854775808"));
  EXPECT_EQ(NewInt(UINT64_MAX), mpz_class("18446744073709551615"));
  EXPECT_EQ(NewInt(7u), 7);
  // Truncation toward zero: 2.9 gives 2 and -2.9 gives -2, not -3.
  EXPECT_EQ(NewInt(NewFloat(2.9, 53)), 2);
  EXPECT_EQ(NewInt(NewFloat(-2.9, 53)), -2);
  mpz_class x = mpz_class(1) << 100;
  mpz_class y = NewInt(x);
  y += 1;
  EXPECT_EQ(x, mpz_class(1) << 100);  // a copy
}

TEST(NewInt, TextLiteralBases) {
  struct Case {
    const char* text;
    const char* want;  // decimal
  };
  // "017" is octal through the bare leading 0, and "0x_ff_ff" loses its underscores because they
  // follow a prefix.
  const Case cases[] = {
      {"0x100000000000000000000000000000000", "340282366920938463463374607431768211456"},
      {"0X1f", "31"},
      {"0b101", "5"},
      {"-0B101", "-5"},
      {"0o17", "15"},
      {"017", "15"},
      {"0x_ff_ff", "65535"},
      {"1234567890123456789012345", "1234567890123456789012345"},
      {"-42", "-42"},
      {"+42", "42"},
      {"0", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(NewInt(c.text), mpz_class(c.want)) << c.text;
  EXPECT_EQ(NewInt(std::string("0x10")), 16);
}

TEST(NewFloat, RoundsToPrecision) {
  Float m5 = NewFloat(int64_t(-5), 10);
  EXPECT_EQ(m5.Prec(), 10u);
  EXPECT_EQ(m5.Float64(), -5.0);
  // 1/3 at 10 significant bits: 2048/3 = 682.67 rounds to 683.
  Float third = NewFloat(1.0 / 3.0, 10);
  EXPECT_EQ(third.Float64(), 683.0 / 2048.0);
  // Ties go to even: 2^10 + 1 at 10 bits lies halfway between 1024 and 1026.
  EXPECT_EQ(NewFloat(1025, 10).Float64(), 1024.0);
  // 1027 lies halfway between 1026 and 1028; of the 10-bit significands 513 and 514 the even one
  // wins, giving 1028.
  EXPECT_EQ(NewFloat(1027, 10).Float64(), 1028.0);
  EXPECT_EQ(NewFloat(nullptr, 77).Prec(), 77u);
  EXPECT_EQ(NewFloat(nullptr, 77).Sign(), 0);
  mpz_class big = (mpz_class(1) << 300) + 1;
  EXPECT_EQ(NewFloat(big, 0).Int(), big);  // precision 0 keeps the value exact
  EXPECT_EQ(NewFloat(UINT64_MAX, 0).Int(), mpz_class("18446744073709551615"));
  // At 64 bits the trailing +1 sits far below the last kept bit and rounds away.
  EXPECT_EQ(NewFloat(big, 64).Int(), mpz_class(1) << 300);
  // The requested 20 bits win over the 200-bit source's precision.
  Float wide = NewFloat(NewFloat(0.1, 200), 20);
  EXPECT_EQ(wide.Prec(), 20u);
}

TEST(NewFloat, NaNStops) {
  try {
    NewFloat(std::numeric_limits<double>::quiet_NaN(), 53);
    FAIL();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "NewFloat(NaN)");
  }
}

TEST(Float, CopyMoveAndArithmetic) {
  Float a = NewFloat(3, 100);
  Float b = a;
  // b took a's 100 bits by copy; Add rounds to b's precision even though one operand has only 10.
  b.Add(b, NewFloat(1, 10));
  EXPECT_EQ(a.Float64(), 3.0);
  EXPECT_EQ(b.Float64(), 4.0);
  EXPECT_EQ(b.Prec(), 100u);
  Float c = std::move(b);
  b = NewFloat(9, 30);  // a moved-from Float can be assigned again
  EXPECT_EQ(b.Float64(), 9.0);
  EXPECT_EQ(b.Prec(), 30u);
  // The free operator allocates its result at the larger operand precision, 200.
  Float q = c / NewFloat(3, 200);
  EXPECT_EQ(q.Prec(), 200u);
  EXPECT_TRUE(a < c);
  EXPECT_EQ((a * a).Float64(), 9.0);
  EXPECT_EQ(NewFloat(2.5, 53).Text('f', 2), "2.50");

  // A moved-from Float copies, by construction and by assignment, as another one.
  Float d = std::move(q);
  // q was moved from, so e is moved-from too.
  Float e = q;
  // Assigning a moved-from Float to a live one clears the live one's limbs first.
  b = e;
  e = NewFloat(5, 20);
  EXPECT_EQ(e.Float64(), 5.0);
  // Copy-assigning into a moved-from b reinitialises it at d's 200 bits.
  b = d;
  EXPECT_EQ(b.Prec(), 200u);
}

TEST(Log2, IsNaturalLogOfTwo) {
  // The reference is computed by MPFR directly, rounded to nearest at 256 bits.
  Float ref(256);
  mpfr_const_log2(ref.get(), MPFR_RNDN);
  EXPECT_EQ(Log2(256), ref);
  EXPECT_EQ(Log2(256).Prec(), 256u);

  // At 8192 bits the value is the 1233-digit expansion: off from ln 2 by at most
  // half a unit of its last digit, and not closer than 8192 bits would give.
  Float exact(8192), diff(8192), bound(64);
  mpfr_const_log2(exact.get(), MPFR_RNDN);
  diff.Sub(Log2(8192), exact);
  diff.Abs(diff);
  // Rounding the bound upward keeps it from falling below the true half-unit.
  mpfr_set_str(bound.get(), "5e-1234", 10, MPFR_RNDU);
  // A strictly positive difference shows the 8192-bit result is not MPFR's own 8192-bit ln 2.
  EXPECT_GT(diff.Sign(), 0);
  EXPECT_LE(diff, bound);
}

TEST(Log, NaturalLogAtOwnPrecision) {
  Float eight = NewFloat(8, 120);
  // ln 8 / ln 2 is 3; at 120 bits the error should be far below the 1e-33 threshold.
  Float ratio = Log(eight) / Log2(120);
  Float err = ratio - NewFloat(3, 120);
  EXPECT_LT(std::abs(err.Float64()), 1e-33);
  EXPECT_EQ(Log(eight).Prec(), 120u);
  // Log of zero is minus infinity rather than a panic.
  EXPECT_TRUE(Log(NewFloat(0, 64)).IsInf());
}

// Delivers scripted bytes, at most `chunk` per call.
struct ScriptSource {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  size_t chunk = 1000;
  IOResult Read(std::span<uint8_t> p) {
    // A call yields the least of the room offered, the chunk limit and the bytes left.
    size_t n = std::min({p.size(), chunk, bytes.size() - pos});
    // With nothing left, or no room offered, it reports EOF and no bytes.
    if (n == 0) return {0, ErrEOF()};
    std::copy_n(bytes.begin() + static_cast<long>(pos), n, p.begin());
    pos += n;
    return {static_cast<int64_t>(n), Error()};
  }
};

TEST(RandInt, MasksRejectsAndConsumesWholeDraws) {
  // bound 300: bits(299) = 9, two bytes per draw, top byte masked to one bit.
  ScriptSource src{{0xFF, 0xFF, 0xFE, 0x2A, 0x99}, 0, 1};
  EXPECT_EQ(RandInt(src, mpz_class(300)), 42);  // 0x1FF = 511 rejected, then 0x002A
  // Two whole two-byte draws were consumed, 0xFF,0xFF and then 0xFE,0x2A (0xFE masked to 0); the
  // fifth byte stays unread.
  EXPECT_EQ(src.pos, 4u);

  ScriptSource one{{}, 0};
  EXPECT_EQ(RandInt(one, mpz_class(1)), 0);  // no byte needed

  ScriptSource big{std::vector<uint8_t>(16, 0xAB), 0};
  // bound-1 has 128 bits, a multiple of 8, so 16 bytes are read with no masking and the value is
  // below the bound at once.
  EXPECT_EQ(RandInt(big, mpz_class(1) << 128), mpz_class("0xabababababababababababababababab"));
}

TEST(RandInt, FailedReadStops) {
  // A 2^64 bound needs 8 bytes per draw; after the one scripted byte, the next read returns EOF
  // and RandInt panics with that error's message.
  ScriptSource src{{0x01}, 0};
  try {
    RandInt(src, mpz_class(1) << 64);
    FAIL();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "bignum.RandInt: cannot draw a random big integer: EOF");
  }
}

}  // namespace
}  // namespace lattice::bignum
