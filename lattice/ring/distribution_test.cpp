/*
 * Tests the JSON form of the distribution kinds: what MarshalJSON writes, that non-finite floats
 * are refused, that ParametersFromJSON reads written values back to equal ones, how numbers are
 * truncated and zero fields treated on reading, the exact error messages for bad input, and Equal
 * with DistributionTypeName. Each case compares output with literal expected text, so a change to
 * key order, float formatting or error wording fails here.
 */
#include "lattice/ring/distribution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lattice::ring {
namespace {

// MarshalJSON returns bytes; this turns them into a string for comparison and for the failure
// messages.
std::string asText(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(DistributionJSON, MarshalWritesTypeFirstAndOmitsZeroFields) {
  struct Case {
    std::shared_ptr<const DistributionParameters> value;
    std::string json;
  };
  // The cases cover each omitted zero field: a Bound of 0 drops "Bound", and a default Ternary
  // writes only "Type". 1e300 shows the exponent form and 2/3 the shortest digits that read back
  // to the same double.
  const Case cases[] = {
      {std::make_shared<DiscreteGaussian>(3.2, 19.2), R"({"Type":"DiscreteGaussian","Sigma":3.2,"Bound":19.2})"},
      {std::make_shared<DiscreteGaussian>(3.2, 0), R"({"Type":"DiscreteGaussian","Sigma":3.2})"},
      {std::make_shared<DiscreteGaussian>(3, 1e300), R"({"Type":"DiscreteGaussian","Sigma":3,"Bound":1e+300})"},
      {std::make_shared<Ternary>(0.5, 0), R"({"Type":"Ternary","P":0.5})"},
      {std::make_shared<Ternary>(2.0 / 3, 0), R"({"Type":"Ternary","P":0.6666666666666666})"},
      {std::make_shared<Ternary>(0, 64), R"({"Type":"Ternary","H":64})"},
      {std::make_shared<Ternary>(0, -3), R"({"Type":"Ternary","H":-3})"},
      {std::make_shared<Ternary>(), R"({"Type":"Ternary"})"},
      {std::make_shared<Uniform>(), R"({"Type":"Uniform"})"},
  };
  for (const auto& c : cases) {
    auto got = c.value->MarshalJSON();
    ASSERT_TRUE(got.has_value()) << c.json;
    EXPECT_EQ(asText(*got), c.json);
  }
}

TEST(DistributionJSON, MarshalRefusesNonFiniteFloats) {
  // Infinity and NaN are each tried in Sigma and in P; the float formatter fails on both, so
  // MarshalJSON returns no value.
  for (double v : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_FALSE(DiscreteGaussian(v, 1).MarshalJSON().has_value());
    EXPECT_FALSE(Ternary(v, 0).MarshalJSON().has_value());
  }
}

TEST(DistributionJSON, RoundTripKeepsKindAndFields) {
  // 0.1 + 0.2 and 1/3 have no short decimal form, so equality after reading back checks that the
  // written digits restore the exact double. Every Gaussian here has a non-zero Bound, since a
  // zero Bound is left out and would not read back.
  const std::shared_ptr<const DistributionParameters> values[] = {
      std::make_shared<DiscreteGaussian>(3.2, 19.2),
      std::make_shared<DiscreteGaussian>(0.1 + 0.2, 1.0 / 3),
      std::make_shared<Ternary>(2.0 / 3, 0),
      std::make_shared<Ternary>(0, 192),
      std::make_shared<Uniform>(),
  };
  for (const auto& v : values) {
    auto text = v->MarshalJSON();
    ASSERT_TRUE(text.has_value());
    auto back = ParametersFromJSON(asText(*text));
    ASSERT_TRUE(back.has_value()) << asText(*text) << ": " << back.error().Message();
    EXPECT_TRUE((*back)->Equal(*v)) << asText(*text);
    EXPECT_EQ((*back)->Type(), v->Type());
  }
}

TEST(DistributionJSON, ReadingAcceptsIntegersAndTruncatesH) {
  // H = 2.9 reads as 2 and -2.9 as -2, truncation toward zero; the unknown key "Other" with its
  // array value is ignored.
  auto h = ParametersFromJSON(R"({"Type":"Ternary","H":2.9,"Other":[1]})");
  ASSERT_TRUE(h.has_value());
  EXPECT_TRUE((*h)->Equal(Ternary(0, 2)));

  auto neg = ParametersFromJSON(R"({"Type":"Ternary","H":-2.9})");
  ASSERT_TRUE(neg.has_value());
  EXPECT_TRUE((*neg)->Equal(Ternary(0, -2)));

  // A zero field that is present does not count as set.
  auto p = ParametersFromJSON(R"({"Type":"Ternary","P":0.25,"H":0})");
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE((*p)->Equal(Ternary(0.25, 0)));

  // Integer JSON numbers are accepted for the float fields Sigma and Bound.
  auto g = ParametersFromJSON(R"({"Type":"DiscreteGaussian","Sigma":3,"Bound":19})");
  ASSERT_TRUE(g.has_value());
  EXPECT_TRUE((*g)->Equal(DiscreteGaussian(3, 19)));
}

TEST(DistributionJSON, ReadingRejectsBadInput) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Messages must match word for word. The type name is case-sensitive, Type must be a string, and
  // a Ternary needs exactly one of P and H non-zero, so both set, both missing or both zero fail
  // alike.
  const Case cases[] = {
      {R"({"Sigma":3.2})", "map specifies no distribution type"},
      {R"({"Type":3})", "value for key Type of map should be of type string"},
      {R"({"Type":"uniform"})", "distribution type uniform does not exist"},
      {R"({"Type":"Gaussian"})", "distribution type Gaussian does not exist"},
      {R"({"Type":"Ternary","P":0.5,"H":3})", "exactly one of the fields P or H need to be set"},
      {R"({"Type":"Ternary"})", "exactly one of the fields P or H need to be set"},
      {R"({"Type":"Ternary","P":0,"H":0})", "exactly one of the fields P or H need to be set"},
      {R"({"Type":"Ternary","H":"3"})",
       "unable to parse ternary parameters H: value for key H in map should be an integer"},
      {R"({"Type":"Ternary","P":true})",
       "unable to parse ternary parameters P: value for key P in map should be of type float"},
      {R"({"Type":"Ternary","H":1e30})",
       "unable to parse ternary parameters H: value for key H in map is out of the range of a 64-bit integer"},
      {R"({"Type":"DiscreteGaussian","Sigma":3.2})", "map specifies no value for Bound"},
      {R"({"Type":"DiscreteGaussian","Bound":19.2})", "map specifies no value for Sigma"},
      {R"({"Type":"DiscreteGaussian","Sigma":null,"Bound":19.2})",
       "value for key Sigma in map should be of type float"},
      // Sampling it would never end.
      {R"({"Type":"DiscreteGaussian","Sigma":1e300,"Bound":1e-300})",
       "invalid DiscreteGaussian: Bound = 1e-300 is too far below Sigma = 1e+300: a coefficient would take inf draws "
       "on average, at most 1024 are allowed"},
      {R"({"Type":"DiscreteGaussian","Sigma":3.2,"Bound":-1})",
       "invalid DiscreteGaussian: Sigma and Bound must be finite and non-negative, and Bound > 0 when Sigma > 0, but "
       "have Sigma = 3.2 and Bound = -1"},
      {R"([{"Type":"Uniform"}])", "distribution should be a JSON object but is a JSON array"},
      {R"({"Type":"Uniform")", "invalid JSON text for a distribution"},
  };
  for (const auto& c : cases) {
    auto got = ParametersFromJSON(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().Message(), c.error) << c.json;
  }
}

// MarshalJSON leaves out a zero Bound, yet reading requires Bound, so a DiscreteGaussian with
// Bound 0 can be written but not read back.
TEST(DistributionJSON, GaussianWithoutBoundDoesNotReadBack) {
  auto text = DiscreteGaussian(3.2, 0).MarshalJSON();
  ASSERT_TRUE(text.has_value());
  auto back = ParametersFromJSON(asText(*text));
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().Message(), "map specifies no value for Bound");
}

TEST(Distribution, EqualComparesKindAndFieldsAndTypeNamesArePackageQualified) {
  EXPECT_TRUE(Ternary(0.5, 0).Equal(Ternary(0.5, 0)));
  EXPECT_FALSE(Ternary(0.5, 0).Equal(Ternary(0, 5)));
  // Equal compares the kind first: a default Ternary and a Uniform differ though neither has a
  // non-zero field.
  EXPECT_FALSE(Ternary().Equal(Uniform()));
  EXPECT_FALSE(DiscreteGaussian(3.2, 19.2).Equal(DiscreteGaussian(3.2, 19)));

  DiscreteGaussian g(1, 2);
  Ternary t;
  Uniform u;
  EXPECT_EQ(DistributionTypeName(&g), "ring.DiscreteGaussian");
  EXPECT_EQ(DistributionTypeName(&t), "ring.Ternary");
  EXPECT_EQ(DistributionTypeName(&u), "ring.Uniform");
  // A null pointer names as "<nil>" instead of failing.
  EXPECT_EQ(DistributionTypeName(nullptr), "<nil>");
}

}  // namespace
}  // namespace lattice::ring
