#include "webapp/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace webapp {
namespace {

// A listing made element by element reads as the whole tree encoded at once, wherever
// its array falls among the sorted keys.
TEST(ListingTextTest, EncodesAsTheWholeTree) {
  Value record = Value::object();
  record["zeta"] = "\x01\"\\";  // a record keeps its declaration order; escapes stay
  record["alpha"] = "\xff";      // invalid UTF-8 is replaced as Encode replaces it
  struct Case {
    Value rest;
    std::string name;
    std::vector<Value> elements;
  };
  const Case cases[] = {
      {Value::object(), "items", {}},
      {Value::object(), "items", {record}},
      {Object({{"message", "m"}, {"threshold", "3-of-5"}}), "audit_trail", {record, 1, nullptr, "\xc3\xa9"}},
      {Object({{"a", 1}, {"z", Value::array()}}), "m", {record, record}},
      {Object({{"a", record}}), "z\x7f", {Value::array()}},
  };
  for (const Case& c : cases) {
    ListingText listing(c.rest, c.name);
    Value whole = c.rest;
    whole[c.name] = Value::array();
    for (const Value& e : c.elements) {
      listing.Append(e);
      whole[c.name].push_back(e);
    }
    EXPECT_EQ(listing.Size(), c.elements.size());
    EXPECT_EQ(std::move(listing).Finish(), Encode(SortedObject(whole))) << c.name;
  }
}

}  // namespace
}  // namespace webapp
