// Polynomial arguments of every Ring operation: one of too few rows, or of too short a
// row, stops the program before any argument changes; an output that is one of the
// inputs gives the words of a distinct output. An empty ring (default or moved from)
// stops every operation with its own text.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lattice/ring/ring.h"
#include "lattice/ring/rns_reference_test.h"
#include "lattice/utils/panic_text_test.h"

namespace lattice::ring {
namespace {

// Degree 64 at level 2: each polynomial of the ring has three rows of 64 words, one row per prime.
constexpr int kN = 64;
constexpr int kLevel = 2;

// Built once, on the first call. If construction throws, the static stays uninitialized and the
// next call tries again.
const Ring& ring3() {
  static const Ring r = [] {
    std::set<uint64_t> used;
    const int bits[] = {50, 50, 50};
    auto made = NewRingFromType(kN, rnstest::NTTPrimes(bits, kN, used), Standard);
    if (!made) throw std::runtime_error(made.error().Message());
    return *made;
  }();
  return r;
}

// One operation: polynomial inputs v[0 .. inputs-1], its output v[out] (when it has one).
struct Case {
  std::string name;
  int inputs;
  bool output;
  // Runs the operation with out as the output's index into v. Passing inputs selects the distinct
  // last slot, and passing an input's index makes that input the output.
  std::function<void(const Ring&, std::vector<Poly>&, size_t out)> call;
  bool inPlace = false;        // rings.h lets the output be any of the inputs
  // Indexed like v, with the output last; div, for example, gives {3, 2}: three input rows, two
  // output rows. A 0 tells the short-argument test to leave that argument whole.
  std::vector<int> rows = {};  // rows each argument needs (empty: level + 1; 0: any count)
  std::vector<int> degrees = {};  // words per row of each argument (empty: N)
  // Left out of the unchanged check and of aliasing: the many-division cases may write their
  // buffer (argument 1) before a later check stops them.
  int scratch = -1;            // an argument the operation may write before a later check
};

using Binary = void (Ring::*)(const Poly&, const Poly&, Poly&) const;
using Unary = void (Ring::*)(const Poly&, Poly&) const;
using Scalar = void (Ring::*)(const Poly&, uint64_t, Poly&) const;
using Bigint = void (Ring::*)(const Poly&, const mpz_class&, Poly&) const;
using Double = void (Ring::*)(const Poly&, const RNSScalar&, const RNSScalar&, Poly&) const;
using Vector = void (Ring::*)(const Poly&, std::span<const uint64_t>, Poly&) const;
using Many = void (Ring::*)(int, const Poly&, Poly&, Poly&) const;

// Each factory in this group marks its case in-place, with default rows and degrees.
Case binary(std::string name, Binary op) {
  return {name, 2, true, [op](const Ring& r, std::vector<Poly>& v, size_t o) { (r.*op)(v[0], v[1], v[o]); },
          true};
}
Case unary(std::string name, Unary op) {
  return {name, 1, true, [op](const Ring& r, std::vector<Poly>& v, size_t o) { (r.*op)(v[0], v[o]); }, true};
}
Case scalar(std::string name, Scalar op) {
  return {name, 1, true,
          [op](const Ring& r, std::vector<Poly>& v, size_t o) { (r.*op)(v[0], 0x1234567890ULL, v[o]); }, true};
}
Case bigint(std::string name, Bigint op) {
  return {name, 1, true,
          [op](const Ring& r, std::vector<Poly>& v, size_t o) {
            (r.*op)(v[0], mpz_class("123456789012345678901234567890"), v[o]);
          },
          true};
}
Case doubleScalar(std::string name, Double op) {
  return {name, 1, true,
          [op](const Ring& r, std::vector<Poly>& v, size_t o) {
            (r.*op)(v[0], r.NewRNSScalarFromUInt64(3), r.NewRNSScalarFromUInt64(5), v[o]);
          },
          true};
}
Case byVector(std::string name, Vector op) {
  return {name, 1, true,
          [op](const Ring& r, std::vector<Poly>& v, size_t o) {
            std::vector<uint64_t> vec(kN);
            for (int j = 0; j < kN; ++j) vec[j] = 7 * j + 1;
            (r.*op)(v[0], vec, v[o]);
          },
          true};
}
// One division: the output needs the rows below the last.
Case div(std::string name, Unary op) {
  // The input keeps all kLevel + 1 rows, and the output one row fewer.
  Case c = unary(std::move(name), op);
  c.rows = {kLevel + 1, kLevel};
  return c;
}
// Two divisions, through buff (argument 1).
Case many(std::string name, Many op, bool usesBuff) {
  // Two divisions from level 2 leave one output row (kLevel - 1 = 1). The buffer needs kLevel rows
  // when the operation uses it and any count otherwise.
  return {name, 2, true,
          [op](const Ring& r, std::vector<Poly>& v, size_t o) { (r.*op)(2, v[0], v[1], v[o]); },
          true, {kLevel + 1, usesBuff ? kLevel : 0, kLevel - 1}, {}, 1};
}

// The identity permutation of 0 .. N - 1, a valid index for the index-taking automorphisms.
std::vector<uint64_t> identityIndex() {
  std::vector<uint64_t> index(kN);
  for (int j = 0; j < kN; ++j) index[j] = j;
  return index;
}

std::vector<Case> cases() {
  std::vector<Case> c = {
      binary("Add", &Ring::Add),
      binary("AddLazy", &Ring::AddLazy),
      binary("Sub", &Ring::Sub),
      binary("SubLazy", &Ring::SubLazy),
      binary("MulCoeffsBarrett", &Ring::MulCoeffsBarrett),
      binary("MulCoeffsBarrettLazy", &Ring::MulCoeffsBarrettLazy),
      binary("MulCoeffsBarrettThenAdd", &Ring::MulCoeffsBarrettThenAdd),
      binary("MulCoeffsBarrettThenAddLazy", &Ring::MulCoeffsBarrettThenAddLazy),
      binary("MulCoeffsMontgomery", &Ring::MulCoeffsMontgomery),
      binary("MulCoeffsMontgomeryLazy", &Ring::MulCoeffsMontgomeryLazy),
      binary("MulCoeffsMontgomeryThenAdd", &Ring::MulCoeffsMontgomeryThenAdd),
      binary("MulCoeffsMontgomeryThenAddLazy", &Ring::MulCoeffsMontgomeryThenAddLazy),
      binary("MulCoeffsMontgomeryLazyThenAddLazy", &Ring::MulCoeffsMontgomeryLazyThenAddLazy),
      binary("MulCoeffsMontgomeryThenSub", &Ring::MulCoeffsMontgomeryThenSub),
      binary("MulCoeffsMontgomeryThenSubLazy", &Ring::MulCoeffsMontgomeryThenSubLazy),
      binary("MulCoeffsMontgomeryLazyThenSubLazy", &Ring::MulCoeffsMontgomeryLazyThenSubLazy),
      binary("MulCoeffsMontgomeryLazyThenNeg", &Ring::MulCoeffsMontgomeryLazyThenNeg),
      unary("Neg", &Ring::Neg),
      unary("Reduce", &Ring::Reduce),
      unary("ReduceLazy", &Ring::ReduceLazy),
      unary("MForm", &Ring::MForm),
      unary("MFormLazy", &Ring::MFormLazy),
      unary("IMForm", &Ring::IMForm),
      unary("NTT", &Ring::NTT),
      unary("NTTLazy", &Ring::NTTLazy),
      unary("INTT", &Ring::INTT),
      unary("INTTLazy", &Ring::INTTLazy),
      div("DivFloorByLastModulus", &Ring::DivFloorByLastModulus),
      div("DivFloorByLastModulusNTT", &Ring::DivFloorByLastModulusNTT),
      div("DivRoundByLastModulus", &Ring::DivRoundByLastModulus),
      div("DivRoundByLastModulusNTT", &Ring::DivRoundByLastModulusNTT),
      scalar("AddScalar", &Ring::AddScalar),
      scalar("SubScalar", &Ring::SubScalar),
      scalar("MulScalar", &Ring::MulScalar),
      scalar("MulScalarThenAdd", &Ring::MulScalarThenAdd),
      scalar("MulScalarThenSub", &Ring::MulScalarThenSub),
      bigint("AddScalarBigint", &Ring::AddScalarBigint),
      bigint("SubScalarBigint", &Ring::SubScalarBigint),
      bigint("MulScalarBigint", &Ring::MulScalarBigint),
      bigint("MulScalarBigintThenAdd", &Ring::MulScalarBigintThenAdd),
      doubleScalar("AddDoubleRNSScalar", &Ring::AddDoubleRNSScalar),
      doubleScalar("SubDoubleRNSScalar", &Ring::SubDoubleRNSScalar),
      doubleScalar("MulDoubleRNSScalar", &Ring::MulDoubleRNSScalar),
      doubleScalar("MulDoubleRNSScalarThenAdd", &Ring::MulDoubleRNSScalarThenAdd),
      byVector("MulByVectorMontgomery", &Ring::MulByVectorMontgomery),
      byVector("MulByVectorMontgomeryThenAddLazy", &Ring::MulByVectorMontgomeryThenAddLazy),
      many("DivFloorByLastModulusMany", &Ring::DivFloorByLastModulusMany, true),
      many("DivRoundByLastModulusMany", &Ring::DivRoundByLastModulusMany, true),
      many("DivRoundByLastModulusManyNTT", &Ring::DivRoundByLastModulusManyNTT, false),
      {"DivFloorByLastModulusManyNTT", 1, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) { r.DivFloorByLastModulusManyNTT(2, v[0], v[o]); },
       true, {kLevel + 1, kLevel - 1}},
      {"MulRNSScalarMontgomery", 1, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) {
         r.MulRNSScalarMontgomery(v[0], r.NewRNSScalarFromUInt64(11), v[o]);
       },
       true},
      {"MultByMonomial", 1, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) { r.MultByMonomial(v[0], kN + 3, v[o]); }, true},
      // The output takes the level of the last term.
      {"EvalPolyScalar", 3, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) {
         // Only v[0 .. 2] are terms; the output, v[3], has rows 0 in its case, since it takes the
         // level of the last term.
         r.EvalPolyScalar(std::span<const Poly>(v.data(), 3), 10, v[o]);
       },
       true, {kLevel + 1, kLevel + 1, kLevel + 1, 0}},
      {"SetCoefficientsBigint", 0, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) {
         std::vector<mpz_class> coeffs(kN, mpz_class("98765432109876543210987654321"));
         // No inputs: the output is the only argument, and the case is not in place.
         r.SetCoefficientsBigint(coeffs, v[o]);
       }},
      {"PolyToBigint", 1, false,
       [](const Ring& r, std::vector<Poly>& v, size_t) {
         std::vector<mpz_class> out(kN);
         // Writes mpz values rather than a Poly, so the case has output false and its one argument
         // is the input.
         r.PolyToBigint(v[0], 1, out);
       }},
      {"PolyToBigintCentered", 1, false,
       [](const Ring& r, std::vector<Poly>& v, size_t) {
         std::vector<mpz_class> out(kN);
         r.PolyToBigintCentered(v[0], 1, out);
       }},
      {"PolyToString", 1, false, [](const Ring& r, std::vector<Poly>& v, size_t) { r.PolyToString(v[0]); }},
      {"Log2OfStandardDeviation", 1, false,
       [](const Ring& r, std::vector<Poly>& v, size_t) { r.Log2OfStandardDeviation(v[0]); }},
      {"AutomorphismNTT", 1, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) { r.AutomorphismNTT(v[0], 5, v[o]); }},
      {"AutomorphismNTTWithIndex", 1, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) {
         r.AutomorphismNTTWithIndex(v[0], identityIndex(), v[o]);
       }},
      {"AutomorphismNTTWithIndexThenAddLazy", 1, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) {
         r.AutomorphismNTTWithIndexThenAddLazy(v[0], identityIndex(), v[o]);
       }},
      {"Automorphism", 1, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) { r.Automorphism(v[0], 5, v[o]); }},
      {"MapSmallDimensionToLargerDimensionNTT", 1, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) { r.MapSmallDimensionToLargerDimensionNTT(v[0], v[o]); },
       false, {}, {kN / 2, kN}},
      // Receiver of degree N: the standard polynomial has rows of 2N words.
      {"UnfoldConjugateInvariantToStandard", 1, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) { r.UnfoldConjugateInvariantToStandard(v[0], v[o]); },
       false, {}, {kN, 2 * kN}},
      {"FoldStandardToConjugateInvariant", 1, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) {
         r.FoldStandardToConjugateInvariant(v[0], identityIndex(), v[o]);
       },
       false, {}, {2 * kN, kN}},
      {"PadDefaultRingToConjugateInvariant", 1, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) { r.PadDefaultRingToConjugateInvariant(v[0], true, v[o]); },
       false, {}, {kN, 2 * kN}},
  };
  return c;
}

size_t argCount(const Case& c) { return static_cast<size_t>(c.inputs) + (c.output ? 1 : 0); }
// rowsOf on a div case with k = 1 gives kLevel = 2, for example.
int rowsOf(const Case& c, size_t k) { return c.rows.empty() ? kLevel + 1 : c.rows[k]; }
int degreeOf(const Case& c, size_t k) { return c.degrees.empty() ? kN : c.degrees[k]; }

// Reduced residues of every row's prime, the same for the same seed.
std::vector<Poly> arguments(const Ring& r, const Case& c, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Poly> v;
  for (size_t k = 0; k < argCount(c); ++k) {
    // Every argument gets kLevel + 1 rows whatever its case's rows say; rows only tells the short
    // test where to cut.
    Poly p = NewPoly(degreeOf(c, k), kLevel);
    for (int i = 0; i <= kLevel; ++i)
      for (auto& x : p.Coeffs[i]) x = rng() % r.SubRings()[i]->Modulus;
    v.push_back(std::move(p));
  }
  return v;
}

// Each argument in turn cut by Resize to one row too few (a cut polynomial keeps its
// dropped rows' handles in the vector's capacity), then with its last needed row half as
// long as N.
TEST(RingArguments, ShortArgumentsStopBeforeAnyWordChanges) {
  const Ring& r = ring3();
  for (const Case& c : cases()) {
    for (size_t k = 0; k < argCount(c); ++k) {
      const int need = rowsOf(c, k);
      if (need == 0) continue;
      for (bool fewerRows : {true, false}) {
        std::vector<Poly> v = arguments(r, c, 5);
        std::string want;
        if (fewerRows) {
          // Resize takes a level: need = 3 gives Resize(1), two rows, and the text "polynomial has
          // 2 rows, the ring level needs 3".
          v[k].Resize(need - 2);
          want = "polynomial has " + std::to_string(need - 1) + " rows, the ring level needs " +
                 std::to_string(need);
        } else {
          auto& row = v[k].Coeffs[need - 1];
          // Halving leaves 32 words for a degree-64 argument and 64 for a degree-128 one; earlier
          // rows stay full.
          row.resize(row.size() / 2);
        }
        std::vector<Poly> before;
        // CopyNew copies the words, so the comparison below sees any write the stopped call made.
        for (const Poly& p : v) before.push_back(p.CopyNew());
        const std::string what =
            c.name + " with argument " + std::to_string(k) + (fewerRows ? " of too few rows" : " of a short row");
        // out = inputs selects the distinct output slot.
        const std::string got = PanicText([&] { c.call(r, v, static_cast<size_t>(c.inputs)); });
        if (fewerRows) {
          EXPECT_EQ(got, want) << what;
        } else {
          // The text for a short row differs between operations, so the test checks only that some
          // stop happened.
          EXPECT_NE(got, "no panic") << what;
        }
        for (size_t j = 0; j < v.size(); ++j) {
          // The scratch buffer may already hold intermediate words when a later check stops the
          // call.
          if (static_cast<int>(j) == c.scratch) continue;
          EXPECT_TRUE(before[j].Equal(v[j])) << what << ": argument " << j;
        }
      }
    }
  }
}

TEST(RingArguments, OutputAsEachInputGivesTheDistinctOutputsWords) {
  const Ring& r = ring3();
  for (const Case& c : cases()) {
    if (!c.inPlace) continue;
    for (int k = 0; k < c.inputs; ++k) {
      if (k == c.scratch) continue;
      std::vector<Poly> distinct = arguments(r, c, 9);
      // The distinct output starts with input k's words, as the aliased output does, so operations
      // that read their output before writing it (ThenAdd, ThenSub and the like) start from the
      // same accumulator.
      distinct.back() = distinct[k].CopyNew();
      c.call(r, distinct, distinct.size() - 1);
      // Seed 9 again gives the same words, so both runs start from equal arguments.
      std::vector<Poly> aliased = arguments(r, c, 9);
      aliased.pop_back();
      // With the output slot dropped, the result is written into input k itself.
      c.call(r, aliased, static_cast<size_t>(k));
      EXPECT_TRUE(aliased[k].Equal(distinct.back())) << c.name << " into input " << k;
    }
  }
}

// The reported case: (1 + 2 X^0 ...) at s = 10 with the output on the first term.
TEST(RingArguments, EvalPolyScalarIntoItsFirstTerm) {
  auto made = NewRingFromType(16, {97}, Standard);
  ASSERT_TRUE(made.has_value());
  const Ring& r = *made;
  std::vector<Poly> p1 = {r.NewPoly(), r.NewPoly()};
  for (auto& x : p1[0].Coeffs[0]) x = 1;
  for (auto& x : p1[1].Coeffs[0]) x = 2;
  // Terms 1 and 2 at s = 10 give 1 + 2 * 10 = 21, below 97. That value requires the first term to
  // be read even though the output overwrites it.
  r.EvalPolyScalar(p1, 10, p1[0]);
  for (uint64_t x : p1[0].Coeffs[0]) ASSERT_EQ(x, 21u);
}

// The input's degree is the length of its row 0; the output is of the ring's degree.
TEST(RingArguments, MapSmallDimensionToLargerDimensionNTTNeedsADegreeDividingN) {
  const Ring& r = ring3();
  const std::string degree = "cannot MapSmallDimensionToLargerDimensionNTT: input ring degree ";
  struct Case {
    std::string name;
    Poly small;
    std::string want;
  };
  const Case cases[] = {
      {"no rows", Poly(), "polynomial has 0 rows, the ring level needs 3"},
      {"empty rows", NewPoly(0, kLevel), degree + "0 does not divide the ring degree 64"},
      {"degree 24", NewPoly(24, kLevel), degree + "24 does not divide the ring degree 64"},
      {"degree 2N", NewPoly(2 * kN, kLevel), degree + "128 does not divide the ring degree 64"},
  };
  for (const Case& c : cases) {
    Poly large = r.NewPoly();
    EXPECT_EQ(PanicText([&] { r.MapSmallDimensionToLargerDimensionNTT(c.small, large); }), c.want) << c.name;
  }
  // Degree N itself is a copy.
  Poly same = r.NewPoly(), large = r.NewPoly();
  for (int i = 0; i <= kLevel; ++i)
    for (int j = 0; j < kN; ++j) same.Coeffs[i][j] = uint64_t(j * 7 + i);
  r.MapSmallDimensionToLargerDimensionNTT(same, large);
  EXPECT_TRUE(same.Equal(large));
}

constexpr const char* kEmptyRing = "the ring is empty (default or moved from): it has no moduli";

// What else a ring is asked for: its parts, new objects, views, descriptions.
std::vector<std::pair<std::string, std::function<void(const Ring&)>>> ringQueries() {
  // Every query, even one that only reports a size or builds a description, must stop with
  // kEmptyRing.
  return {
      {"SubRings", [](const Ring& r) { (void)r.SubRings(); }},
      {"ModulusAtLevel", [](const Ring& r) { (void)r.ModulusAtLevel(); }},
      {"RescaleConstants", [](const Ring& r) { (void)r.RescaleConstants(); }},
      {"Pool", [](const Ring& r) { (void)r.Pool(); }},
      {"Type", [](const Ring& r) { (void)r.Type(); }},
      {"N", [](const Ring& r) { (void)r.N(); }},
      {"LogN", [](const Ring& r) { (void)r.LogN(); }},
      {"NthRoot", [](const Ring& r) { (void)r.NthRoot(); }},
      {"MaxLevel", [](const Ring& r) { (void)r.MaxLevel(); }},
      {"ModuliChainLength", [](const Ring& r) { (void)r.ModuliChainLength(); }},
      {"AtLevel", [](const Ring& r) { (void)r.AtLevel(0); }},
      {"ModuliChain", [](const Ring& r) { (void)r.ModuliChain(); }},
      {"MRedConstants", [](const Ring& r) { (void)r.MRedConstants(); }},
      {"BRedConstants", [](const Ring& r) { (void)r.BRedConstants(); }},
      {"Modulus", [](const Ring& r) { (void)r.Modulus(); }},
      {"LogModuli", [](const Ring& r) { (void)r.LogModuli(); }},
      {"ConjugateInvariantRing", [](const Ring& r) { (void)r.ConjugateInvariantRing(); }},
      {"StandardRing", [](const Ring& r) { (void)r.StandardRing(); }},
      {"NewPoly", [](const Ring& r) { (void)r.NewPoly(); }},
      {"NewMonomialXi", [](const Ring& r) { (void)r.NewMonomialXi(3); }},
      {"Equal",
       [](const Ring& r) {
         Poly a = NewPoly(kN, kLevel), b = NewPoly(kN, kLevel);
         (void)r.Equal(a, b);
       }},
      {"MarshalJSON", [](const Ring& r) { (void)r.MarshalJSON(); }},
      {"MarshalBinary", [](const Ring& r) { (void)r.MarshalBinary(); }},
      {"Shift",
       [](const Ring& r) {
         Poly a = NewPoly(kN, kLevel), b = NewPoly(kN, kLevel);
         r.Shift(a, 1, b);
       }},
      {"MapSmallDimensionToLargerDimensionNTT",
       [](const Ring& r) {
         Poly a = NewPoly(kN, kLevel), b = NewPoly(2 * kN, kLevel);
         r.MapSmallDimensionToLargerDimensionNTT(a, b);
       }},
      {"NewRNSScalar", [](const Ring& r) { (void)r.NewRNSScalar(); }},
      {"NewRNSScalarFromUInt64", [](const Ring& r) { (void)r.NewRNSScalarFromUInt64(5); }},
      {"NewRNSScalarFromBigint", [](const Ring& r) { (void)r.NewRNSScalarFromBigint(mpz_class(5)); }},
      {"MFormRNSScalar",
       [](const Ring& r) {
         // Default scalars hold no values; the test expects the ring's emptiness to be reported
         // before they matter.
         RNSScalar a, b;
         r.MFormRNSScalar(a, b);
       }},
      {"NegRNSScalar",
       [](const Ring& r) {
         RNSScalar a, b;
         r.NegRNSScalar(a, b);
       }},
      {"SubRNSScalar",
       [](const Ring& r) {
         RNSScalar a, b, c;
         r.SubRNSScalar(a, b, c);
       }},
      {"MulRNSScalar",
       [](const Ring& r) {
         RNSScalar a, b, c;
         r.MulRNSScalar(a, b, c);
       }},
      {"Inverse",
       [](const Ring& r) {
         RNSScalar a;
         r.Inverse(a);
       }},
  };
}

// The default ring, one moved from by construction and one moved from by assignment.
std::vector<std::pair<std::string, Ring>> emptyRings() {
  std::vector<std::pair<std::string, Ring>> out;
  out.emplace_back("default", Ring());
  // A copy of ring3, so moving from it leaves the shared static ring whole.
  Ring constructed = ring3();
  Ring taker(std::move(constructed));
  // The moved-from ring is itself moved into the vector, so this entry also shows that emptiness
  // survives a move.
  out.emplace_back("moved from by construction", std::move(constructed));
  Ring assigned = ring3();
  // Move assignment onto a ring that already holds moduli (taker), leaving assigned empty.
  taker = std::move(assigned);
  out.emplace_back("moved from by assignment", std::move(assigned));
  return out;
}

TEST(RingArguments, AnEmptyRingStopsEveryOperation) {
  for (auto& [kind, empty] : emptyRings()) {
    EXPECT_FALSE(empty.Valid()) << kind;
    // Level answers -1 on an empty ring instead of stopping.
    EXPECT_EQ(empty.Level(), -1) << kind;
    for (const Case& c : cases()) {
      // The arguments come from the full ring, so any stop can only come from the empty receiver.
      std::vector<Poly> v = arguments(ring3(), c, 3);
      EXPECT_EQ(PanicText([&] { c.call(empty, v, static_cast<size_t>(c.inputs)); }), kEmptyRing)
          << c.name << " on a " << kind << " ring";
    }
    for (const auto& [name, query] : ringQueries()) {
      EXPECT_EQ(PanicText([&] { query(empty); }), kEmptyRing) << name << " on a " << kind << " ring";
    }
    // A copy is empty too; an empty ring still receives a description.
    Ring copy = empty;
    EXPECT_EQ(PanicText([&] { (void)copy.N(); }), kEmptyRing) << kind;
    auto text = ring3().MarshalJSON();
    ASSERT_TRUE(text.has_value());
    // UnmarshalJSON's Error tests false on success: an empty ring accepts a description and takes
    // on the full ring's moduli.
    ASSERT_FALSE(empty.UnmarshalJSON(*text)) << kind;
    EXPECT_EQ(empty.ModuliChain(), ring3().ModuliChain()) << kind;
  }
}

// A ring moved to works on after its source, and every other holder, is gone.
TEST(RingArguments, ARingMovedToOutlivesItsSource) {
  Ring moved;
  Poly want = ring3().NewPoly(), in = ring3().NewPoly();
  for (int i = 0; i <= kLevel; ++i)
    for (int j = 0; j < kN; ++j) in.Coeffs[i][j] = uint64_t(j * 31 + i) % ring3().SubRings()[i]->Modulus;
  {
    // A ring built apart from ring3 from the same moduli.
    auto made = NewRingFromType(kN, ring3().ModuliChain(), Standard);
    ASSERT_TRUE(made.has_value());
    Ring source = std::move(*made);
    // At the end of this block made and source are destroyed, so moved must hold all it uses.
    moved = std::move(source);
    EXPECT_FALSE(source.Valid());
  }
  ring3().NTT(in, want);
  // The output is the first input here, an in-place add.
  ring3().Add(want, in, want);
  Poly got = moved.NewPoly();
  moved.NTT(in, got);
  moved.Add(got, in, got);
  EXPECT_TRUE(want.Equal(got));
  EXPECT_EQ(moved.Level(), kLevel);
}

}  // namespace
}  // namespace lattice::ring
