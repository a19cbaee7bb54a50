/*
 * Tests the two-step construction of sub-rings and the tables it fills, against worked values for
 * the prime 134215681 and for 97. readySubRing runs NewSubRingWithCustomNTT and then
 * generateNTTConstants. Each root-table entry is compared, after IMForm, with the power of psi at
 * its bit-reversed index. Other tests check the message of each construction, table and
 * description failure, the stop on a transformer of unknown kind, and the round trip through
 * parametersLiteral.
 */
#include "lattice/ring/subring.h"

#include <gtest/gtest.h>

#include <bit>

#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/ntt.h"

namespace lattice::ring {
namespace {

// Returns null only when construction fails. A table error is reported through EXPECT_FALSE, but
// the sub-ring is still returned.
std::shared_ptr<SubRing> readySubRing(int N, uint64_t q, NumberTheoreticTransformerConstructor c,
                                      uint64_t nthRoot) {
  auto s = NewSubRingWithCustomNTT(N, q, c, nthRoot);
  EXPECT_TRUE(s.has_value());
  if (!s) return nullptr;
  Error err = (*s)->generateNTTConstants();
  EXPECT_FALSE(err) << err.Message();
  return *s;
}

// Reverses the lowest bits bits of j: bitrev(1, 10) = 512 and bitrev(3, 10) = 768, the layout of
// tables with NthRoot/2 = 2^10 entries.
uint64_t bitrev(uint64_t j, int bits) {
  uint64_t r = 0;
  for (int i = 0; i < bits; ++i) r |= ((j >> i) & 1) << (bits - 1 - i);
  return r;
}

TEST(SubRing, GateModulusConstants) {
  auto s = readySubRing(1024, 134215681, NewNumberTheoreticTransformerStandard, 2048);
  ASSERT_TRUE(s);
  const NTTTable& t = *s->Table;
  EXPECT_EQ(s->Type(), Standard);
  EXPECT_EQ(s->N, 1024);
  // q - 1 = 134215680 lies between 2^26 and 2^27, so it has 27 bits and Mask is 2^27 - 1.
  EXPECT_EQ(s->Mask, (uint64_t{1} << 27) - 1);
  // q - 1 = 2^11 * 3 * 5 * 17 * 257. The factor 2^11 is what makes q = 1 mod NthRoot = 2048.
  EXPECT_EQ(s->Factors, (std::vector<uint64_t>{2, 3, 5, 17, 257}));
  EXPECT_EQ(t.PrimitiveRoot, 7u);
  ASSERT_EQ(t.RootsForward.size(), 1024u);
  ASSERT_EQ(t.RootsBackward.size(), 1024u);
  // Entry 0 is psi^0 = 1 in Montgomery form, so both tables hold the same value there.
  EXPECT_EQ(t.RootsForward[0], 130087905u);
  EXPECT_EQ(t.RootsBackward[0], 130087905u);
  EXPECT_EQ(t.NInv, 4190209u);
  const uint64_t q = s->Modulus;
  // Index bitrev(1, 10) = 512 holds psi^1.
  const uint64_t psi = IMForm(t.RootsForward[bitrev(1, 10)], q, s->MRedConstant);
  EXPECT_EQ(psi, 4073518u);
  // Every entry is the right power, forward and backward.
  const uint64_t psiInv = ModExp(psi, q - 2, q);
  for (uint64_t j = 0; j < 1024; ++j) {
    ASSERT_EQ(IMForm(t.RootsForward[bitrev(j, 10)], q, s->MRedConstant), ModExp(psi, j, q));
    ASSERT_EQ(IMForm(t.RootsBackward[bitrev(j, 10)], q, s->MRedConstant), ModExp(psiInv, j, q));
  }
  // psi has order exactly 2N.
  EXPECT_EQ(ModExp(psi, 1024, q), q - 1);
  // NInv is 1024^-1. The product stays within 64 bits because the two factors are below 2^27 and
  // 2^11.
  EXPECT_EQ(IMForm(t.NInv, q, s->MRedConstant) * 1024 % q, 1u);
}

TEST(SubRing, SmallPrimeAndConjugateInvariant) {
  // 96 = 2^5 * 3, so 97 = 1 mod 16, and 96 has 7 bits, which gives Mask = 127.
  auto s = readySubRing(8, 97, NewNumberTheoreticTransformerStandard, 16);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Table->PrimitiveRoot, 5u);
  EXPECT_EQ(s->Mask, 127u);

  // NthRoot 64 = 4N for N = 16, and q = 1 mod 64 because q - 1 carries 2^11. The table has 64/2 =
  // 32 entries.
  auto c = readySubRing(16, 134215681, NewNumberTheoreticTransformerConjugateInvariant, 64);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Type(), ConjugateInvariant);
  EXPECT_EQ(c->Table->RootsForward.size(), 32u);
  // NInv = (2N)^-1 and r1 = psi^N squares to -1.
  const uint64_t q = c->Modulus;
  EXPECT_EQ(IMForm(c->Table->NInv, q, c->MRedConstant) * 32 % q, 1u);
  const uint64_t r1 = IMForm(c->Table->RootsForward[1], q, c->MRedConstant);
  // Entry 1 sits at bitrev(16) over 5 bits, so it holds psi^16. With psi of order 64, that root
  // has order 4 and squares to q - 1.
  EXPECT_EQ(r1 * r1 % q, q - 1);
}

TEST(SubRing, ConstructionErrors) {
  const std::string degree = "invalid ring degree: must be a power of 2 greater than 8";
  // 12 is not a power of two, 4 is below 8, and 0 and -16 are not positive.
  for (int N : {0, 4, 12, -16}) {
    auto s = NewSubRingWithCustomNTT(N, 97, NewNumberTheoreticTransformerStandard, 2 * N);
    ASSERT_FALSE(s.has_value()) << N;
    EXPECT_EQ(s.error().Message(), degree);
  }
  EXPECT_TRUE(NewSubRingWithCustomNTT(8, 97, NewNumberTheoreticTransformerStandard, 16).has_value());
  // NthRoot = 0 returns no error value; the constructor throws a Panic instead.
  try {
    (void)NewSubRingWithCustomNTT(8, 97, NewNumberTheoreticTransformerStandard, 0);
    ADD_FAILURE() << "no stop";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "invalid NthRoot: NthRoot=0 should be greater than 0");
  }
}

TEST(SubRing, TableErrors) {
  struct Case {
    uint64_t q;
    uint64_t nthRoot;
    std::string message;
  };
  // Every case constructs and fails only in generateNTTConstants: 97 * 113 = 10961 is composite,
  // and 96 is not divisible by 64.
  for (const Case& c : std::vector<Case>{
           {0, 16, "invalid t parameters (missing)"},
           {1024, 16, "invalid modulus: 1024 is not prime)"},
           {97 * 113, 16, "invalid modulus: 10961 is not prime)"},
           {97, 64, "invalid modulus: 97 != 1 mod NthRoot)"},
       }) {
    auto s = NewSubRingWithCustomNTT(8, c.q, NewNumberTheoreticTransformerStandard, c.nthRoot);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ((*s)->generateNTTConstants().Message(), c.message) << c.q;
  }
  // An even modulus still constructs, and its Montgomery constant is 0.
  auto p2 = NewSubRingWithCustomNTT(8, uint64_t{1} << 40, NewNumberTheoreticTransformerStandard, 16);
  EXPECT_EQ((*p2)->MRedConstant, 0u);
}

// All four transforms are no-ops, so Type() meets a kind that is neither standard nor
// conjugate-invariant.
class ForeignTransformer : public NumberTheoreticTransformer {
 public:
  void Backward(std::span<const uint64_t>, std::span<uint64_t>) const override {}
  void BackwardLazy(std::span<const uint64_t>, std::span<uint64_t>) const override {}
  void Forward(std::span<const uint64_t>, std::span<uint64_t>) const override {}
  void ForwardLazy(std::span<const uint64_t>, std::span<uint64_t>) const override {}
};

TEST(SubRing, ForeignTransformerStops) {
  auto s = NewSubRingWithCustomNTT(
      8, 97, [](const SubRing&, int) -> std::shared_ptr<NumberTheoreticTransformer> {
        return std::make_shared<ForeignTransformer>();
      },
      16);
  ASSERT_TRUE(s.has_value());
  try {
    (void)(*s)->Type();
    ADD_FAILURE() << "no stop";
  } catch (const Panic& p) {
    // Only the fixed prefix and the class name are checked, since the rest of the message depends
    // on how the type name is printed.
    EXPECT_EQ(std::string(p.what()).rfind("invalid NumberTheoreticTransformer type: ", 0), 0u);
    EXPECT_NE(std::string(p.what()).find("ForeignTransformer"), std::string::npos);
  }
}

TEST(SubRing, ParametersLiteralRoundTrip) {
  using Kind = std::pair<NumberTheoreticTransformerConstructor, int>;
  // ratio is NthRoot / N, the value the literal stores in its NthRoot field.
  for (auto [ctor, ratio] : {Kind{NewNumberTheoreticTransformerStandard, 2},
                             Kind{NewNumberTheoreticTransformerConjugateInvariant, 4}}) {
    auto s = readySubRing(256, 134215681, ctor, 256 * ratio);
    ASSERT_TRUE(s);
    const subRingParametersLiteral p = s->parametersLiteral();
    EXPECT_EQ(p.Type, ratio == 2 ? 0 : 1);
    EXPECT_EQ(p.LogN, 8);
    EXPECT_EQ(p.NthRoot, ratio);
    EXPECT_EQ(p.Modulus, 134215681u);
    EXPECT_EQ(p.Factors, (std::vector<uint64_t>{2, 3, 5, 17, 257}));
    EXPECT_EQ(p.PrimitiveRoot, 7u);
    // The literal carries the factor list and root, so they are verified rather than searched, and
    // the rebuilt constants and tables must match exactly.
    auto [r, err] = newSubRingFromParametersLiteral(p);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(r->Type(), s->Type());
    EXPECT_EQ(r->N, s->N);
    EXPECT_EQ(r->Mask, s->Mask);
    EXPECT_EQ(r->BRedConstant, s->BRedConstant);
    EXPECT_EQ(r->MRedConstant, s->MRedConstant);
    EXPECT_EQ(r->Table->RootsForward, s->Table->RootsForward);
    EXPECT_EQ(r->Table->RootsBackward, s->Table->RootsBackward);
    EXPECT_EQ(r->Table->NInv, s->Table->NInv);
  }
}

TEST(SubRing, ParametersLiteralErrors) {
  // N = 2^4 = 16 over 97 with NthRoot 2N = 32: 96 = 3 * 32 gives the factors {2, 3}, and 5 is the
  // generator.
  const subRingParametersLiteral good{0, 4, 2, 97, {2, 3}, 5};
  struct Case {
    const char* name;
    subRingParametersLiteral p;
    std::string message;
  };
  auto with = [&](auto f) {
    subRingParametersLiteral p = good;
    f(p);
    return p;
  };
  const std::vector<Case> cases = {
      {"not a generator", with([](auto& p) { p.PrimitiveRoot = 3; }), "invalid primitive root"},
      {"composite factor", with([](auto& p) { p.Factors = {2, 6}; }), "composite factor"},
      {"missing factor", with([](auto& p) { p.Factors = {2}; }), "incomplete factor list"},
      {"empty factors", with([](auto& p) { p.Factors = {}; }), "incomplete factor list"},
      {"empty factors, no root", with([](auto& p) { p.Factors = {};
         p.PrimitiveRoot = 0; }),
       "incomplete factor list"},
      {"kind 2", with([](auto& p) { p.Type = 2; }), "invalid ring type"},
      {"standard below 2N", with([](auto& p) { p.NthRoot = 1; }),
       "invalid ring type: NthRoot must be at least 2N but is 1N"},
      {"conjugate below 4N", with([](auto& p) { p.Type = 1; }),
       "invalid ring type: NthRoot must be at least 4N but is 2N"},
      {"degree 2^64", with([](auto& p) { p.LogN = 64; }), "invalid t parameters (missing)"},
      {"not prime", with([](auto& p) { p.Modulus = 91; }), "invalid modulus: 91 is not prime)"},
      {"NthRoot 3N", with([](auto& p) { p.NthRoot = 3; }),
       "invalid NthRoot: NthRoot=48 should be a power of two up to 2^22"},
      {"huge degree", with([](auto& p) { p.LogN = 40; }),
       "invalid ring degree: LogN=40 is larger than 20"},
  };
  // In the case NthRoot = 3, the value 3 * 16 = 48 is not a power of two. In the case LogN = 40,
  // the degree limit of 20 is reported.
  for (const Case& c : cases) {
    auto [s, err] = newSubRingFromParametersLiteral(c.p);
    EXPECT_EQ(err.Message(), c.message) << c.name;
  }
  // A zero primitive root with a complete list is searched and found.
  auto [s, err] = newSubRingFromParametersLiteral(with([](auto& p) { p.PrimitiveRoot = 0; }));
  EXPECT_FALSE(err);
  // 5 matches the root found for 97 in SmallPrimeAndConjugateInvariant.
  EXPECT_EQ(s->Table->PrimitiveRoot, 5u);
}

}  // namespace
}  // namespace lattice::ring
