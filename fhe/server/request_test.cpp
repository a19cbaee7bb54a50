/*
 * Checks the request readers against JSON bodies and the base64 codec against known answers. Each
 * refused input is checked for the exact message, or the exact position, its error carries.
 */
#include "fhe/server/request.h"

#include <gtest/gtest.h>

namespace fhe::server {
namespace {

TEST(RequestTest, EncryptRequestDecoding) {
  struct Case {
    std::string body;
    uint64_t value;
    int64_t width;
    std::string err;  // empty: decodes
  };
  // Covers letter case and unknown keys, repeated keys where the last wins, null members and
  // documents, the full uint64 range, negative and non-integer numbers, a 2^63 width that
  // overflows int64, a non-object document, and numbers no double can hold.
  std::vector<Case> cases{
      {R"({"value":300,"bitWidth":8})", 300, 8, ""},
      {R"({"VaLuE":1,"BITWIDTH":-3,"other":{"x":[]}})", 1, -3, ""},
      {R"({"value":1,"value":2})", 2, 0, ""},
      {R"({"value":1,"Value":3})", 3, 0, ""},
      {R"({"value":null})", 0, 0, ""},
      {"null", 0, 0, ""},
      {R"({"value":18446744073709551615})", UINT64_MAX, 0, ""},
      {R"({"value":-1})", 0, 0, "cannot decode number -1 into \"value\" (unsigned 64-bit integer)"},
      {R"({"value":1.5})", 0, 0, "cannot decode number (not an integer) into \"value\" (unsigned 64-bit integer)"},
      {R"({"value":"7"})", 0, 0, "cannot decode string into \"value\" (unsigned 64-bit integer)"},
      {R"({"bitWidth":9223372036854775808})", 0, 0,
       "cannot decode number 9223372036854775808 into \"bitWidth\" (signed 64-bit integer)"},
      {"\"text\"", 0, 0, "cannot decode string into EncryptRequest"},
      // Numbers beyond a double are the reader's errors of another kind, with its text.
      {R"({"value":1e400})", 0, 0, "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
      {R"({"bitWidth":-1e400})", 0, 0, "[json.exception.out_of_range.406] number overflow parsing '-1e400'"},
  };
  for (const auto& c : cases) {
    auto r = DecodeEncryptRequest(c.body);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().Message();
      EXPECT_EQ(r->Value, c.value) << c.body;
      EXPECT_EQ(r->BitWidth, c.width) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().Message(), c.err) << c.body;
    }
  }
  // Malformed text, an empty body and trailing data are the decoder's errors.
  for (const char* bad : {"", "{", "{\"value\":1} x", "{'value':1}"}) {
    auto r = DecodeEncryptRequest(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().Message().find("parse error"), std::string::npos) << r.error().Message();
  }
}

TEST(RequestTest, EvaluateRequestBytes) {
  // "LEFT" repeats "left" in another case and comes later, so its "AQ==", the single byte 1,
  // replaces "AAEC".
  auto r = DecodeEvaluateRequest(R"({"op":"add","left":"AAEC","right":"/w==","bitWidth":8,"LEFT":"AQ=="})");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Operation, "add");
  EXPECT_EQ(r->Left, std::vector<uint8_t>({1}));  // the later key wins
  EXPECT_EQ(r->Right, std::vector<uint8_t>({0xff}));
  EXPECT_EQ(r->BitWidth, 8);
  // An empty object decodes to a record whose members are all empty or zero.
  auto empty = DecodeEvaluateRequest("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Left.empty());
  EXPECT_TRUE(empty->Operation.empty());
}

TEST(RequestTest, Base64) {
  // Known answers (RFC 4648 test vectors) both ways.
  std::vector<std::pair<std::string, std::string>> vectors{
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [plain, text] : vectors) {
    std::vector<uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(EncodeBase64(bytes), text);
    auto back = DecodeBase64(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, bytes) << text;
  }
  // Line breaks inside and after the text are skipped.
  auto wrapped = DecodeBase64("Zm9v\r\nYmFy\n");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(std::string(wrapped->begin(), wrapped->end()), "foobar");
  struct Bad {
    std::string text;
    size_t at;
  };
  // Each position counts only the characters read before the fault. A short final group is refused
  // at the end of the text. Padding that comes too early or runs too long, text after padding, and
  // '-' (outside the alphabet, at 2) are each refused where they stand.
  for (const auto& b : std::vector<Bad>{{"Zm9", 3}, {"Zg", 2}, {"Zg=", 3}, {"Z===", 1}, {"Zm9v=", 4},
                                        {"Zg==Zg==", 4}, {"Zm-v", 2}, {"Zm9vY", 5}, {"Zm=v", 3}}) {
    auto r = DecodeBase64(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().Message(), "illegal base64 data at input byte " + std::to_string(b.at)) << b.text;
  }
}

}  // namespace
}  // namespace fhe::server
