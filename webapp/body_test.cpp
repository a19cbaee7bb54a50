#include "webapp/body.h"

#include <gtest/gtest.h>

namespace webapp {
namespace {

using lattice::Error;

struct Decoded {
  std::string name = "unset";
  int64_t count = -1;
  std::optional<std::vector<std::string>> ids;
  bool err = false;
};

Decoded decode(std::string_view body) {
  Decoded d;
  BodyFields f;
  f.Text("name", &d.name).Int("count", &d.count).Texts("ids", &d.ids);
  d.err = bool(f.Decode(body));
  return d;
}

using Texts = std::optional<std::vector<std::string>>;

TEST(BodyFieldsTest, FillsWhatDecodes) {
  struct Case {
    const char* body;
    std::string name;
    int64_t count;
    Texts ids;
    bool err;
  };
  const Case cases[] = {
      {R"({"name":"a","count":7,"ids":["x","y"]})", "a", 7, std::vector<std::string>{"x", "y"}, false},
      // Not well-formed JSON: nothing is filled.
      {"name=a&count=7", "unset", -1, std::nullopt, true},
      {R"({"name":"a","count":7)", "unset", -1, std::nullopt, true},
      {"", "unset", -1, std::nullopt, true},
      {"[1,2]", "unset", -1, std::nullopt, true},
      // A member of the wrong type is skipped; the others are filled.
      {R"({"name":5,"count":3})", "unset", 3, std::nullopt, true},
      {R"({"name":"a","count":"3"})", "a", -1, std::nullopt, true},
      {R"({"count":1.5,"name":"b"})", "b", -1, std::nullopt, true},
      {R"({"count":9223372036854775808})", "unset", -1, std::nullopt, true},
      {R"({"count":-9223372036854775808})", "unset", INT64_MIN, std::nullopt, false},
      {R"({"ids":"x"})", "unset", -1, std::nullopt, true},
      {R"({"ids":["x",2,null]})", "unset", -1, std::vector<std::string>{"x", "", ""}, true},
      // Keys without regard to case, unknown keys ignored, the later duplicate wins.
      {R"({"NAME":"a","Count":2,"other":{"deep":[1]}})", "a", 2, std::nullopt, false},
      {R"({"name":"a","name":"b"})", "b", -1, std::nullopt, false},
      // null leaves a field as it was; an empty array is a value.
      {R"({"name":null,"count":null,"ids":null})", "unset", -1, std::nullopt, false},
      {R"({"ids":[]})", "unset", -1, std::vector<std::string>{}, false},
      {"null", "unset", -1, std::nullopt, false},
      // The first value is read; what follows it is not looked at.
      {R"({"name":"a"} trailing {)", "a", -1, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Decoded d = decode(c.body);
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.count, c.count);
    EXPECT_EQ(d.ids, c.ids);
    EXPECT_EQ(d.err, c.err);
  }
}

TEST(BodyFieldsTest, TextsBeyondTheirBoundFillNothing) {
  struct Case {
    std::string body;
    std::string name, big;
    Texts ids;
    std::string refused;
  };
  const std::string four(4, 'x'), five(5, 'x'), nine(9, 'y');
  const Case cases[] = {
      {R"({"name":"xxxx","big":"yyyyyyyy","ids":["xxxx"]})", four, "yyyyyyyy", std::vector<std::string>{four}, ""},
      {R"({"name":"xxxxx","big":"b"})", "unset", "b", std::nullopt, "name longer than 4 bytes"},
      // A field's own bound stands in place of the common one.
      {R"({"big":"yyyyyyyyy"})", "unset", "unset", std::nullopt, "big longer than 8 bytes"},
      // One long element refuses the whole array.
      {R"({"ids":["x","xxxxx"]})", "unset", "unset", std::nullopt, "ids longer than 4 bytes"},
      // The key as the field names it; the first refused member is the one reported.
      {R"({"NAME":"xxxxx","big":"yyyyyyyyy"})", "unset", "unset", std::nullopt, "name longer than 4 bytes"},
      // Bytes count, not characters: two 2-byte characters fit, three do not.
      {"{\"name\":\"\u00e9\u00e9\"}", "\u00e9\u00e9", "unset", std::nullopt, ""},
      {"{\"name\":\"\u00e9\u00e9\u00e9\"}", "unset", "unset", std::nullopt, "name longer than 4 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string name = "unset", big = "unset", refused;
    Texts ids;
    Error err = BodyFields().MaxText(4, &refused).Text("name", &name).Text("big", &big, 8).Texts("ids", &ids).Decode(c.body);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(big, c.big);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(err.Message(), c.refused);
  }
}

TEST(BodyFieldsTest, DeepNestingIsRefusedWithoutCrash) {
  std::string deep(100000, '[');
  Decoded d = decode(deep);
  EXPECT_TRUE(d.err);
  std::string nested = R"({"name":"a","x":)" + std::string(20000, '[') + std::string(20000, ']') + "}";
  EXPECT_EQ(decode(nested).name, "a");
}

}  // namespace
}  // namespace webapp
