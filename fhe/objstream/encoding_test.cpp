/*
 * Pins the exact bytes of the unsigned, signed and text encodings, including both 64-bit extremes,
 * and round-trips each case through Decoder. It also checks that Decoder refuses input that cannot
 * hold what a prefix or length claims.
 */
#include "fhe/objstream/encoding.h"

#include <gtest/gtest.h>

#include <limits>

namespace fhe::objstream {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Encoding, UnsignedAndSignedBytes) {
  struct Case {
    bool isSigned;
    int64_t v;
    Bytes want;
  };
  // 128 is the smallest value that needs the 0xFF prefix. Signed 64 maps to 128 and shares its
  // bytes, while −64 maps to 127 and fits in one byte.
  const Case cases[] = {
      {false, 0, {0x00}},
      {false, 127, {0x7F}},
      {false, 128, {0xFF, 0x80}},
      {false, 300, {0xFE, 0x01, 0x2C}},
      {true, 64, {0xFF, 0x80}},
      {true, -64, {0x7F}},
      {true, -65, {0xFF, 0x81}},
      {true, 2, {0x04}},
      {true, 3, {0x06}},
      {true, -1, {0x01}},
      {true, std::numeric_limits<int64_t>::min(), {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    Bytes out;
    if (c.isSigned) PutInt(out, c.v);
    else PutUint(out, static_cast<uint64_t>(c.v));
    EXPECT_EQ(out, c.want) << c.v;
    Decoder d(out);
    if (c.isSigned) EXPECT_EQ(d.Int().value(), c.v);
    else EXPECT_EQ(d.Uint().value(), static_cast<uint64_t>(c.v));
    EXPECT_TRUE(d.Done());
  }
  Bytes max;
  PutUint(max, std::numeric_limits<uint64_t>::max());
  // The unsigned maximum takes all eight value bytes after 0xF8.
  EXPECT_EQ(max, Bytes({0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(Encoding, TextIsLengthThenBytes) {
  Bytes out;
  PutText(out, "Rows");
  EXPECT_EQ(out, Bytes({0x04, 'R', 'o', 'w', 's'}));
  Decoder d(out);
  EXPECT_EQ(d.Text().value(), "Rows");
}

TEST(Encoding, DecoderRefusesWhatTheInputCannotHold) {
  struct Case {
    const char* what;
    Bytes in;
  };
  // 0x80 read as signed is −128, which would mean 128 value bytes, so it is refused. 0xF7 asks for
  // nine.
  const Case uints[] = {
      {"empty", {}},
      {"nine-byte prefix", {0xF7, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"cut value", {0xFE, 0x01}},
      {"prefix 0x80", {0x80}},
  };
  for (const auto& c : uints) {
    Decoder d(c.in);
    EXPECT_FALSE(d.Uint().has_value()) << c.what;
  }
  // Claims a length near 2^63 with one byte left. Text must fail with the "exceeds" message rather
  // than allocate, and Count must fail too.
  const Bytes huge = {0xF8, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'};
  Decoder d1(huge);
  auto t = d1.Text();
  ASSERT_FALSE(t.has_value());
  EXPECT_NE(t.error().Message().find("exceeds"), std::string::npos);
  Decoder d2(huge);
  EXPECT_FALSE(d2.Count().has_value());
  // The length says 2, but only one byte follows.
  const Bytes cut = {0x02, 'a'};
  Decoder d3(cut);
  EXPECT_FALSE(d3.Text().has_value());
}

}  // namespace
}  // namespace fhe::objstream
