// Ring construction, levels and views, big-integer conversions, the ring description
// and the ring type.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "lattice/ring/ring.h"
#include "lattice/utils/panic_text_test.h"

namespace lattice::ring {
namespace {

// Prime used by most rings here; its q - 1 factors over 2, 3, 5, 17 and 257, as the descriptions
// below list, so it serves standard rings up to N = 1024 and conjugate-invariant rings up to N =
// 512, both with NthRoot 2048.
constexpr uint64_t kGateQ = 134215681;
constexpr uint64_t kQ60 = 1152921504606584833ULL;  // 2^60 - 2^18 + 1
// 96 = 2^5 * 3, so 97 also carries NthRoot 32, which the conjugate-invariant N = 8 rings built
// from k97 below need.
constexpr uint64_t kQ97 = 97;                      // NthRoot 16: N = 8 standard

// The byte and string helpers convert between test literals and the byte vectors that the marshal
// and unmarshal methods take and return.
std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Builds a ring, and on a construction error records a non-fatal failure carrying the library's
// message, so a bad fixture shows its cause.
Ring mustRing(int N, std::vector<uint64_t> moduli, Type t = Standard) {
  auto r = NewRingFromType(N, moduli, t);
  if (!r) ADD_FAILURE() << r.error().Message();
  return *r;
}

TEST(Ring, ConstructionErrors) {
  struct Case {
    int N;
    std::vector<uint64_t> moduli;
    Type type;
    std::string want;
  };
  // Each case breaks one rule, and the message must match character for character.
  const std::vector<Case> cases = {
      {4, {kQ97}, Standard, "invalid ring degree: must be a power of 2 greater than 8"},
      {12, {kQ97}, Standard, "invalid ring degree: must be a power of 2 greater than 8"},
      {8, {}, Standard, "invalid ModuliChain (must be a non-empty []uint64)"},
      {1024, {kGateQ, kQ60, kGateQ}, Standard, "invalid ModuliChain (moduli are not distinct)"},
      {1024, {kGateQ}, Type(2), "invalid ring type"},
      {1024, {kGateQ + 2}, Standard, "invalid modulus: 134215683 is not prime)"},
      // 17 = 1 mod 16 but not mod 32: fine for N = 8 standard, not conjugate-invariant.
      {8, {17}, ConjugateInvariant, "invalid modulus: 17 != 1 mod NthRoot)"},
  };
  // ASSERT_FALSE ends the test at the first case that builds when it should not, and prints the
  // expected text to name the case.
  for (const auto& c : cases) {
    auto r = NewRingFromType(c.N, c.moduli, c.type);
    ASSERT_FALSE(r.has_value()) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // The same modulus 17 builds as a standard ring: 16 = NthRoot for standard N = 8, while
  // conjugate-invariant needs 4N = 32, so the refusal above comes from the type alone.
  EXPECT_TRUE(NewRingFromType(8, {17}, Standard).has_value());
}

TEST(Ring, ShapeAndConstants) {
  Ring r = mustRing(1024, {kGateQ, kQ60});
  EXPECT_EQ(r.N(), 1024);
  EXPECT_EQ(r.LogN(), 10);
  EXPECT_EQ(r.NthRoot(), 2048u);
  // Level and MaxLevel are both the chain length minus one: two moduli give level 1.
  EXPECT_EQ(r.Level(), 1);
  EXPECT_EQ(r.MaxLevel(), 1);
  EXPECT_EQ(r.ModuliChainLength(), 2);
  EXPECT_EQ(r.Type(), Standard);
  EXPECT_EQ(r.ModuliChain(), (std::vector<uint64_t>{kGateQ, kQ60}));
  // The reduction constants are kept per modulus, in chain order.
  EXPECT_EQ(r.MRedConstants()[0], GenMRedConstant(kGateQ));
  EXPECT_EQ(r.BRedConstants()[1], GenBRedConstant(kQ60));
  EXPECT_EQ(r.Modulus(), mpz_class(kGateQ) * mpz_class(std::to_string(kQ60)));
  // LogModuli is the sum of log2 of each modulus, that is log2 Q.
  EXPECT_NEAR(r.LogModuli(), std::log2(double(kGateQ)) + std::log2(double(kQ60)), 1e-9);

  // RescaleConstants[0][0] is the Montgomery form of -q_1^-1 mod q_0.
  ASSERT_EQ(r.RescaleConstants().size(), 1u);
  ASSERT_EQ(r.RescaleConstants()[0].size(), 1u);
  const uint64_t rc = r.RescaleConstants()[0][0];
  // IMForm takes the constant out of Montgomery form, which gives the plain residue.
  const uint64_t plain = IMForm(rc, kGateQ, GenMRedConstant(kGateQ));
  // plain * (q_1 mod q_0) must be -1 mod q_0, that is q_0 - 1, which holds only if plain =
  // -q_1^-1. Both operands are below q_0, so the 128-bit product cannot overflow.
  EXPECT_EQ(static_cast<uint64_t>((unsigned __int128)plain * (kQ60 % kGateQ) % kGateQ), kGateQ - 1);

  // For a conjugate-invariant ring NthRoot is 4N, so N = 512 gives 2048, the same as a standard N
  // = 1024 ring.
  Ring ci = mustRing(512, {kGateQ}, ConjugateInvariant);
  EXPECT_EQ(ci.Type(), ConjugateInvariant);
  EXPECT_EQ(ci.NthRoot(), 2048u);
}

// Every entry, against inverses from GMP: across blocks of columns, with moduli above and
// below one another.
TEST(Ring, RescaleConstantsAreMinusInverses) {
  std::vector<uint64_t> chain;
  // Seven bit sizes, three primes each, so later moduli are sometimes larger and sometimes smaller
  // than earlier ones. The 32 matches the NthRoot of the degree-16 ring built below.
  for (int bits : {60, 27, 45, 59, 30, 50, 33}) {
    auto g = NewNTTFriendlyPrimesGenerator(bits, 32);
    for (int i = 0; i < 3; ++i) chain.push_back(g.NextAlternatingPrime().value());
  }
  Ring r = mustRing(16, chain);
  const auto& rc = r.RescaleConstants();
  // There is one row per level above 0. Row j - 1 holds j entries, one for each modulus q_k below
  // q_j.
  ASSERT_EQ(rc.size(), chain.size() - 1);
  for (size_t j = 1; j < chain.size(); ++j) {
    ASSERT_EQ(rc[j - 1].size(), j);
    for (size_t k = 0; k < j; ++k) {
      const mpz_class qk(static_cast<unsigned long>(chain[k]));
      mpz_class inv;
      // GMP computes q_j^-1 mod q_k directly, giving a reference that is independent of the
      // library's modular arithmetic.
      mpz_invert(inv.get_mpz_t(), mpz_class(static_cast<unsigned long>(chain[j])).get_mpz_t(), qk.get_mpz_t());
      // Multiplying by 2^64 and reducing mod q_k is the Montgomery form with R = 2^64.
      const mpz_class want = (mpz_class(qk - inv) << 64) % qk;  // MForm(q_k - q_j^-1)
      ASSERT_EQ(mpz_class(static_cast<unsigned long>(rc[j - 1][k])), want) << j << " " << k;
    }
  }
}

TEST(Ring, LevelsAndViews) {
  // The 50-bit prime is 1 mod 32, as the degree-16 standard ring needs.
  auto gen = NewNTTFriendlyPrimesGenerator(50, 32);
  auto q50 = gen.NextAlternatingPrime();
  ASSERT_TRUE(q50.has_value());
  Ring r = mustRing(16, {kGateQ, kQ60, *q50});
  // PanicText runs the lambda and returns the panic message. Both bounds of AtLevel must panic
  // with these exact texts.
  EXPECT_EQ(PanicText([&] { r.AtLevel(-1); }), "level cannot be negative");
  EXPECT_EQ(PanicText([&] { r.AtLevel(r.MaxLevel() + 1); }), "level cannot be larger than max level");
  Ring v1 = r.AtLevel(1);
  // A view can itself be narrowed further.
  Ring v0 = v1.AtLevel(0);
  EXPECT_EQ(v1.Level(), 1);
  EXPECT_EQ(v0.Level(), 0);
  EXPECT_EQ(r.Level(), 2);  // the original is untouched
  // Views share the pool and the sub-ring objects (same address) with their parent, so they are
  // views and not copies.
  EXPECT_EQ(v0.Pool(), r.Pool());
  EXPECT_EQ(&v0.SubRings()[0], &r.SubRings()[0]);
  // The modulus of a view is the product of the moduli up to its level only.
  EXPECT_EQ(v0.Modulus(), mpz_class(kGateQ));
  // New polynomials and RNS scalars are sized by the view's level: level 1 gives two rows and two
  // entries.
  EXPECT_EQ(v1.NewPoly().Level(), 1);
  EXPECT_EQ(v1.NewRNSScalar().size(), 2u);
}

TEST(Ring, KindConversions) {
  Ring st = mustRing(32, {kGateQ, kQ60});
  // The conversion starts from a level-0 view to check that the level carries over.
  auto ci = st.AtLevel(0).ConjugateInvariantRing();
  ASSERT_TRUE(ci.has_value()) << ci.error().Message();
  EXPECT_EQ(ci->Type(), ConjugateInvariant);
  // The conjugate-invariant ring halves the degree, 32 to 16, and keeps NthRoot 64 = 4 * 16.
  EXPECT_EQ(ci->N(), 16);
  EXPECT_EQ(ci->NthRoot(), 64u);
  EXPECT_EQ(ci->Level(), 0);
  // ModuliChain still reports both moduli, even though the view is at level 0.
  EXPECT_EQ(ci->ModuliChain(), st.ModuliChain());
  // A different degree needs its own buffers, so the pool is new.
  EXPECT_NE(ci->Pool(), st.Pool());
  auto back = ci->StandardRing();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->N(), 32);
  EXPECT_EQ(back->Type(), Standard);
  // Converting back must give the same primitive roots and forward root tables as the ring it came
  // from.
  EXPECT_EQ(back->SubRings()[1]->Table->PrimitiveRoot, st.SubRings()[1]->Table->PrimitiveRoot);
  EXPECT_EQ(back->SubRings()[1]->Table->RootsForward, st.SubRings()[1]->Table->RootsForward);
  // Asking a conjugate-invariant ring for its conjugate-invariant form returns a ring that shares
  // its pool.
  auto same = ci->ConjugateInvariantRing();
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->Pool(), ci->Pool());
  // Degree 8 has no conjugate-invariant half.
  auto tooSmall = mustRing(8, {kQ97}).ConjugateInvariantRing();
  ASSERT_FALSE(tooSmall.has_value());
  EXPECT_EQ(tooSmall.error().Message(), "invalid ring degree: must be a power of 2 greater than 8");
}

// X^i is reduced modulo X^N + 1. Since X^N = -1, the slot is i mod N, and the sign is negative
// when i mod 2N >= N. For example, -1 mod 32 = 31 gives slot 15, negative, and 2N + 3 = 35 gives
// 3, positive.
TEST(Ring, Monomials) {
  Ring r = mustRing(16, {kGateQ, kQ60});
  const int N = r.N();
  struct Case {
    int64_t i;
    int slot;
    bool negative;
  };
  for (const Case& c : {Case{3, 3, false}, Case{N, 0, true}, Case{-1, N - 1, true},
                        Case{2 * N + 3, 3, false}, Case{N + 5, 5, true}}) {
    Poly p = r.NewMonomialXi(c.i);
    for (int k = 0; k <= r.Level(); ++k) {
      const uint64_t q = r.SubRings()[k]->Modulus;
      for (int j = 0; j < N; ++j) {
        // A negative unit is stored as q - 1 in every RNS row.
        const uint64_t want = j == c.slot ? (c.negative ? q - 1 : 1) : 0;
        ASSERT_EQ(p.Coeffs[k][j], want) << "X^" << c.i << " row " << k << " slot " << j;
      }
    }
  }
}

TEST(Ring, BigintConversions) {
  Ring r = mustRing(8, {kGateQ, kQ60});
  const mpz_class Q = r.Modulus();
  // The inputs cover zero, negatives, values at or above Q and the values around Q/2, to exercise
  // both reduction and centring.
  std::vector<mpz_class> in = {mpz_class(0), Q - 1, Q / 2, mpz_class(-5), Q + 7, mpz_class(1),
                               Q / 2 - 1, mpz_class("123456789123456789123")};
  Poly p = r.NewPoly();
  r.SetCoefficientsBigint(in, p);
  // -5 becomes q_i - 5 in each row, a non-negative residue.
  EXPECT_EQ(p.Coeffs[0][3], kGateQ - 5);  // non-negative remainders
  EXPECT_EQ(p.Coeffs[1][3], kQ60 - 5);

  std::vector<mpz_class> plain(8), centered(8);
  // Gap 1 reads every coefficient.
  r.PolyToBigint(p, 1, plain);
  for (int j = 0; j < 8; ++j) {
    mpz_class want = in[j] % Q;
    // The mpz_class % operator keeps the sign of the dividend, so negative remainders are shifted
    // up into [0, Q).
    if (want < 0) want += Q;
    EXPECT_EQ(plain[j], want) << j;
  }
  r.PolyToBigintCentered(p, 1, centered);
  EXPECT_EQ(centered[1], mpz_class(-1));
  // The boundary for centring: floor(Q/2) comes out as itself minus Q, while floor(Q/2) - 1 stays
  // positive.
  EXPECT_EQ(centered[2], Q / 2 - Q);
  EXPECT_EQ(centered[3], mpz_class(-5));
  EXPECT_EQ(centered[6], Q / 2 - 1);

  std::vector<mpz_class> even(4);
  // Gap 2 reads every second coefficient, so even[k] = plain[2k] and four outputs hold indices 0,
  // 2, 4 and 6.
  r.PolyToBigint(p, 2, even);
  EXPECT_EQ(even[1], plain[2]);
  EXPECT_EQ(even[3], plain[6]);

  auto strings = r.PolyToString(p);
  ASSERT_EQ(strings.size(), 8u);
  // Index 4 held Q + 7, which reduces to 7 and is written in decimal.
  EXPECT_EQ(strings[4], "7");

  // One prime: floor(q/2) is the first value that comes out negative.
  Ring small = mustRing(8, {kQ97});
  Poly all = small.NewPoly();
  // Tracing the values: j = 2 holds 47 and stays positive, while j = 3 holds 48 and becomes 48 -
  // 97 = -49.
  for (int j = 0; j < 8; ++j) all.Coeffs[0][j] = 45 + j;  // 48 = floor(97/2) at j = 3
  std::vector<mpz_class> c(8);
  small.PolyToBigintCentered(all, 1, c);
  EXPECT_EQ(c[2], mpz_class(47));
  EXPECT_EQ(c[3], mpz_class(48 - 97));
}

// Equal reduces both arguments in place before comparing, so it changes a as a side effect, as the
// next checks show.
TEST(Ring, EqualReducesBothArguments) {
  Ring r = mustRing(8, {kGateQ, kQ60});
  Poly a = r.NewPoly(), b = r.NewPoly();
  a.Coeffs[0][0] = kGateQ;          // q as zero
  a.Coeffs[1][2] = kQ60 + 5;        // unreduced representative
  b.Coeffs[1][2] = 5;
  EXPECT_TRUE(r.Equal(a, b));
  EXPECT_EQ(a.Coeffs[0][0], 0u);
  EXPECT_EQ(a.Coeffs[1][2], 5u);
  b.Coeffs[0][7] = 1;
  EXPECT_FALSE(r.Equal(a, b));
  Poly shortRow = r.NewPoly();
  shortRow.Coeffs[1].resize(4);
  // Rows of different lengths compare unequal.
  EXPECT_FALSE(r.Equal(a, shortRow));
}

TEST(Ring, Log2OfStandardDeviation) {
  Ring r = mustRing(8, {kGateQ, kQ60});
  Poly p = r.NewPoly();
  // Centred values -4, 4, -4, 4, ...: mean 0, variance 16 * 8 / 7.
  std::vector<mpz_class> v(8);
  for (int j = 0; j < 8; ++j) v[j] = j % 2 ? 4 : -4;
  // -4 is stored as q_i - 4 in each row, so the method must centre the values to find mean 0.
  r.SetCoefficientsBigint(v, p);
  EXPECT_NEAR(r.Log2OfStandardDeviation(p), std::log2(std::sqrt(16.0 * 8 / 7)), 1e-12);
}

TEST(RingDescription, KnownTextAndRoundTrip) {
  Ring r = mustRing(1024, {kGateQ});
  // The text is an array with one object per modulus. NthRoot is written as 2, the ring's NthRoot
  // divided by N (2048 / 1024). LogN is 10 = log2 1024. Factors are the primes of q - 1 and
  // PrimitiveRoot is a generator mod q.
  auto js = r.MarshalJSON();
  ASSERT_TRUE(js.has_value());
  EXPECT_EQ(text(*js),
            R"([{"Type":0,"LogN":10,"NthRoot":2,"Modulus":134215681,"Factors":[2,3,5,17,257],"PrimitiveRoot":7}])");
  auto bin = r.MarshalBinary();
  ASSERT_TRUE(bin.has_value());
  // The binary form is byte for byte the JSON text.
  EXPECT_EQ(*bin, *js);

  for (Type kind : {Standard, ConjugateInvariant}) {
    Ring full = mustRing(64, {kGateQ, kQ60}, kind);
    auto data = full.AtLevel(0).MarshalBinary();  // a view writes every sub-ring
    ASSERT_TRUE(data.has_value());
    Ring back;
    // The returned Error is false on success.
    ASSERT_FALSE(back.UnmarshalBinary(*data)) << kind.String();
    // Reading restores the full chain at its top level, not the view's level 0.
    EXPECT_EQ(back.Level(), back.MaxLevel());
    EXPECT_EQ(back.MaxLevel(), 1);
    EXPECT_EQ(back.Type(), kind);
    EXPECT_EQ(back.N(), full.N());
    EXPECT_EQ(back.NthRoot(), full.NthRoot());
    EXPECT_EQ(back.ModuliChain(), full.ModuliChain());
    EXPECT_EQ(back.Modulus(), full.Modulus());
    // The rescale constants are rebuilt from the moduli and must come out identical.
    EXPECT_EQ(back.RescaleConstants(), full.RescaleConstants());
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(back.SubRings()[i]->Table->PrimitiveRoot, full.SubRings()[i]->Table->PrimitiveRoot);
      EXPECT_EQ(back.SubRings()[i]->Factors, full.SubRings()[i]->Factors);
      EXPECT_EQ(back.SubRings()[i]->Table->RootsBackward, full.SubRings()[i]->Table->RootsBackward);
    }
  }
}

TEST(RingDescription, ReaderErrorsLeaveTheReceiver) {
  const std::string good =
      R"({"Type":0,"LogN":4,"NthRoot":2,"Modulus":134215681,"Factors":[2,3,5,17,257],"PrimitiveRoot":7})";
  struct Case {
    std::string name, json, want;
  };
  const std::vector<Case> cases = {
      {"degree differs",
       "[" + good +
           R"(,{"Type":0,"LogN":5,"NthRoot":2,"Modulus":134215681,"Factors":[2,3,5,17,257],"PrimitiveRoot":7}])",
       ""},
      {"type 2", R"([{"Type":2,"LogN":4,"NthRoot":2,"Modulus":134215681,"Factors":[2,3,5,17,257],"PrimitiveRoot":7}])",
       "invalid ring type"},
      {"incomplete factors",
       R"([{"Type":0,"LogN":4,"NthRoot":2,"Modulus":134215681,"Factors":[2,3,5],"PrimitiveRoot":7}])",
       "incomplete factor list"},
      {"not a generator",
       R"([{"Type":0,"LogN":4,"NthRoot":2,"Modulus":134215681,"Factors":[2,3,5,17,257],"PrimitiveRoot":4}])",
       "invalid primitive root"},
      // Factors foreign to q - 1, with no root to verify: the search for one must not
      // start (every candidate would fail a factor above q - 1).
      {"factor above q - 1", R"([{"Type":0,"NthRoot":2,"Modulus":3,"Factors":[2,3]}])", "factor 3 does not divide 2"},
      {"factor beside q - 1", R"([{"Type":0,"NthRoot":2,"Modulus":3,"Factors":[5,2]}])", "factor 5 does not divide 2"},
      {"the largest 64-bit prime",
       R"([{"Type":0,"NthRoot":2,"Modulus":3,"Factors":[2,18446744073709551557]}])",
       "factor 18446744073709551557 does not divide 2"},
      {"one factor too many",
       R"([{"Type":0,"LogN":4,"NthRoot":2,"Modulus":134215681,"Factors":[2,3,5,17,257,7]}])",
       "factor 7 does not divide 134215680"},
      {"one factor too many, with a root",
       R"([{"Type":0,"LogN":4,"NthRoot":2,"Modulus":134215681,"Factors":[2,3,5,17,257,7],"PrimitiveRoot":7}])",
       "factor 7 does not divide 134215680"},
      {"no factors", R"([{"Type":0,"NthRoot":2,"Modulus":3}])", "incomplete factor list"},
      {"empty", "[]", "invalid ring description: no sub-rings"},
      {"not an array", good, ""},
      {"negative", R"([{"Type":-1}])", ""},
      {"uint8 overflow", R"([{"LogN":300}])", ""},
      {"syntax", "[{", ""},
      {"too many sub-rings", "[{}" + [] {
         // One initial {} plus 4096 more makes 4097, one over the limit.
         std::string more;
         for (int i = 0; i < 4096; ++i) more += ",{}";
         return more;
       }() + "]",
       "invalid ring description: 4097 sub-rings, more than 4096"},
      {"huge tables",
       std::string(R"([{"Type":1,"LogN":20,"NthRoot":4,"Modulus":3},)") +
           R"({"Type":1,"LogN":20,"NthRoot":4,"Modulus":3},{"Type":1,"LogN":20,"NthRoot":4,"Modulus":3},)" +
           R"({"Type":1,"LogN":20,"NthRoot":4,"Modulus":3},{"Type":1,"LogN":20,"NthRoot":4,"Modulus":3}])",
       "invalid ring description: the root tables would exceed 16777216 words"},
  };
  // Every case must fail and leave the receiver's sub-rings as they were. Each case copies orig so
  // that it starts from the same ring.
  Ring orig = mustRing(16, {kGateQ});
  for (const auto& c : cases) {
    Ring r = orig;
    Error err = r.UnmarshalJSON(bytes(c.json));
    ASSERT_TRUE(err) << c.name;
    // This case's message depends on two sub-rings together, so it is checked here rather than
    // through the case's want field. Other cases with an empty want only need to fail.
    if (c.name == "degree differs") {
      EXPECT_EQ(err.Message(), "invalid SubRings: all SubRings must have the same ring degree and NthRoot");
    } else if (!c.want.empty()) {
      EXPECT_EQ(err.Message(), c.want) << c.name;
    }
    // The sub-rings compare equal to orig's, so a failed read has replaced none of them.
    EXPECT_EQ(r.SubRings(), orig.SubRings()) << c.name;
  }
}

// Key names are matched without regard to case, and the unknown key "Comment" is skipped rather
// than refused.
TEST(RingDescription, KeysWithoutRegardToCaseUnknownIgnored) {
  const std::string js =
      R"([{"type":0,"LOGN":4,"nthRoot":2,"modulus":134215681,"factors":[2,3,5,17,257],"primitiveroot":7,"Comment":"x"}])";
  Ring r;
  ASSERT_FALSE(r.UnmarshalJSON(bytes(js)));
  // LOGN 4 gives N = 16.
  EXPECT_EQ(r.N(), 16);
  EXPECT_EQ(r.ModuliChain(), std::vector<uint64_t>{kGateQ});
}

// ---- descriptions that make working rings, and those refused ----------------------

// Moduli with the factors of q - 1 and a generator.
struct Modulus {
  uint64_t q;
  // The JSON array text of the prime factors of q - 1.
  std::string factors;
  // A generator mod q, matching the factor list.
  uint64_t root;
};
const Modulus kGate{kGateQ, "[2,3,5,17,257]", 7};                                   // 1 mod 2^11
const Modulus k60{kQ60, "[2,3,7,43,127,337,5419]", 10};                             // 1 mod 2^18
const Modulus k61{2305843009211662337ULL, "[2,13,37,73148382721]", 3};              // below 2^61
const Modulus k97{kQ97, "[2,3]", 5};                                                // 1 mod 32
const Modulus kAbove61{2305843009213694017ULL, "[2,3,11,683,2971,48912491]", 5};    // 1 mod 64
const Modulus k62{4611686018427387617ULL, "[2,108669961,1326173183]", 3};           // 1 mod 32

// One sub-ring object; logN is the JSON text of the value ("null" for a JSON null, empty
// for no key at all).
std::string subRingText(int type, const std::string& logN, int nthRoot, const Modulus& m,
                        uint64_t root) {
  std::string s = "{\"Type\":" + std::to_string(type);
  // An empty logN omits the key, so the reader's default for a missing LogN is what gets tested.
  if (!logN.empty()) s += ",\"LogN\":" + logN;
  return s + ",\"NthRoot\":" + std::to_string(nthRoot) + ",\"Modulus\":" + std::to_string(m.q) +
         ",\"Factors\":" + m.factors + ",\"PrimitiveRoot\":" + std::to_string(root) + "}";
}
std::string subRingText(int type, int logN, const Modulus& m) {
  // NthRoot is written as 2 for type 0 (standard) and 4 otherwise (conjugate-invariant), with the
  // modulus's own generator.
  return subRingText(type, std::to_string(logN), type == 0 ? 2 : 4, m, m.root);
}
std::string chainText(int type, int logN, const std::vector<Modulus>& chain) {
  std::string s = "[";
  for (const auto& m : chain) {
    // A comma goes before every object except the first, because after the opening '[' the string
    // has size 1.
    if (s.size() > 1) s += ',';
    s += subRingText(type, logN, m);
  }
  return s + "]";
}

uint64_t mulMod(uint64_t a, uint64_t b, uint64_t q) {
  // The 128-bit product keeps a * b exact for any 64-bit operands before reduction.
  return static_cast<uint64_t>((unsigned __int128)a * b % q);
}

// a * b modulo X^n + 1 and q, schoolbook.
std::vector<uint64_t> negacyclic(std::span<const uint64_t> a, std::span<const uint64_t> b, uint64_t q) {
  const size_t n = a.size();
  std::vector<uint64_t> c(n, 0);
  for (size_t i = 0; i < n; ++i) {
    // Since X^n = -1, a term whose degree i + j reaches n wraps to i + j - n with its sign
    // flipped. For n = 2, X * X gives q - 1 at slot 0.
    for (size_t j = 0; j < n; ++j) {
      const uint64_t p = mulMod(a[i], b[j], q);
      if (i + j < n) {
        c[i + j] = (c[i + j] + p) % q;
      } else {
        // Adding q - p instead of subtracting p keeps the unsigned sum non-negative, since p < q.
        c[i + j - n] = (c[i + j - n] + q - p) % q;
      }
    }
  }
  return c;
}

// The product of the ring's kind: a conjugate-invariant row a stands for
// a_0 + sum a_j (X^j + X^-j) modulo X^2N + 1, and so does the product's first half.
std::vector<uint64_t> schoolbook(Type kind, std::span<const uint64_t> a, std::span<const uint64_t> b,
                                 uint64_t q) {
  if (kind == Standard) return negacyclic(a, b, q);
  const size_t n = a.size();
  // Each x_j sits at slot j, and -x_j sits at slot 2n - j, because X^-j = -X^(2n-j) modulo X^2n +
  // 1. The % q maps a zero entry to 0 rather than q.
  auto expand = [&](std::span<const uint64_t> x) {
    std::vector<uint64_t> e(2 * n, 0);
    e[0] = x[0];
    for (size_t j = 1; j < n; ++j) {
      e[j] = x[j];
      e[2 * n - j] = (q - x[j]) % q;
    }
    return e;
  };
  std::vector<uint64_t> c = negacyclic(expand(a), expand(b), q);
  // The first n coefficients of the degree-2n product hold the conjugate-invariant result.
  c.resize(n);
  return c;
}

// What a ring read from a description must do, at its top level: INTT(NTT(a)) = a; the
// product through the transforms is the schoolbook product of its kind; residues of
// integers below Q reconstruct to those integers.
void expectWorks(const Ring& r, const std::string& name) {
  SCOPED_TRACE(name);
  // The seed comes from the shape of the ring, so each ring gets repeatable data.
  std::mt19937_64 rng(r.N() * 131 + r.MaxLevel());
  const int n = r.N();
  Poly a = r.NewPoly(), b = r.NewPoly();
  for (int i = 0; i <= r.Level(); ++i) {
    const uint64_t q = r.SubRings()[i]->Modulus;
    for (int j = 0; j < n; ++j) {
      a.Coeffs[i][j] = rng() % q;
      b.Coeffs[i][j] = rng() % q;
    }
    // Setting the first coefficient to q - 1 means the largest residue is always among the inputs.
    a.Coeffs[i][0] = q - 1;
  }
  Poly A = r.NewPoly(), B = r.NewPoly(), C = r.NewPoly(), back = r.NewPoly();
  r.NTT(a, A);
  r.INTT(A, back);
  EXPECT_EQ(back.Coeffs, a.Coeffs) << "round trip";
  r.NTT(b, B);
  // A pointwise product in the NTT domain must equal the ring product after INTT.
  r.MulCoeffsBarrett(A, B, C);
  r.INTT(C, back);
  for (int i = 0; i <= r.Level(); ++i) {
    EXPECT_EQ(back.Coeffs[i], schoolbook(r.Type(), a.Coeffs[i], b.Coeffs[i], r.SubRings()[i]->Modulus))
        << "product, row " << i;
  }

  const mpz_class& Q = r.Modulus();
  std::vector<mpz_class> x(static_cast<size_t>(n)), got(static_cast<size_t>(n));
  for (auto& v : x) {
    // Level + 2 words of 64 bits make a value wider than Q, which has at most Level + 1 moduli
    // below 2^64 each. Reducing it then spreads it over [0, Q).
    for (int w = 0; w <= r.Level() + 1; ++w) v = (v << 64) + mpz_class(std::to_string(rng()));
    v %= Q;
  }
  // Q - 1 is the largest value that reconstruction must return intact.
  x[0] = Q - 1;
  Poly p = r.NewPoly();
  r.SetCoefficientsBigint(x, p);
  r.PolyToBigint(p, 1, got);
  EXPECT_EQ(got, x) << "reconstruction";
}

TEST(RingDescription, AcceptedDescriptionsWork) {
  struct Case {
    std::string name, json;
    int N;
  };
  const std::vector<Case> cases = {
      // The literal checks nothing else of N: the small standard rings work.
      {"standard N = 1", chainText(0, 0, {kGate}), 1},
      {"standard N = 1, LogN null", "[" + subRingText(0, "null", 2, kGate, 7) + "]", 1},
      {"standard N = 1, no LogN", "[" + subRingText(0, "", 2, k97, 5) + "]", 1},
      {"standard N = 2", chainText(0, 1, {kGate, k60}), 2},
      {"standard N = 4", chainText(0, 2, {k97, kGate, k60, k61}), 4},
      {"conjugate-invariant N = 2", chainText(1, 1, {kGate, k60}), 2},
      {"conjugate-invariant N = 4", chainText(1, 2, {k97, k61}), 4},
      {"standard N = 16", chainText(0, 4, {k97, kGate, k60, k61}), 16},
      {"conjugate-invariant N = 8", chainText(1, 3, {k97, kGate, k61}), 8},
      {"standard N = 1024", chainText(0, 10, {kGate, k61}), 1024},
      // A root above q stands for its residue, which is a generator.
      {"root q + 7", "[" + subRingText(0, "4", 2, kGate, kGateQ + 7) + "]", 16},
  };
  // A fresh, default ring reads each description, so nothing carries over from the cases before
  // it.
  for (const auto& c : cases) {
    Ring r;
    Error err = r.UnmarshalJSON(bytes(c.json));
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    EXPECT_EQ(r.N(), c.N) << c.name;
    expectWorks(r, c.name);
  }

  // Every description the library writes reads back the same and works.
  for (Type kind : {Standard, ConjugateInvariant}) {
    // Each combination is built, written, read back, and written again; the second text must equal
    // the first.
    for (int N : {8, 16, 32, 1024}) {
      for (const std::vector<uint64_t>& chain : std::vector<std::vector<uint64_t>>{
               {kGateQ}, {kGateQ, kQ60}, {k61.q, kQ60, kGateQ}}) {
        if (kind == ConjugateInvariant && N == 1024) continue;  // 4N does not divide kGateQ - 1
        auto made = NewRingFromType(N, chain, kind);
        ASSERT_TRUE(made.has_value()) << made.error().Message();
        auto js = made->MarshalJSON();
        ASSERT_TRUE(js.has_value());
        Ring r;
        ASSERT_FALSE(r.UnmarshalJSON(*js)) << text(*js);
        EXPECT_EQ(text(*r.MarshalJSON()), text(*js));
        // The rescale constants are not in the text, so matching them shows the reader recomputes
        // them from the moduli.
        EXPECT_EQ(r.RescaleConstants(), made->RescaleConstants());
        expectWorks(r, text(*js).substr(0, 80));
      }
    }
  }
}

// The texts of the refusals name the field at fault, in any case and spacing.
std::string squeezed(const std::string& s) {
  std::string out;
  for (char ch : s)
    if (ch != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

TEST(RingDescription, RefusesRingsThatDoNotWork) {
  struct Case {
    std::string name, json, field;
  };
  const std::vector<Case> cases = {
      {"modulus near 2^62", chainText(0, 4, {k62}), "Modulus"},
      {"modulus just above 2^61", chainText(0, 4, {kAbove61}), "Modulus"},
      {"modulus above 2^61 in a chain", chainText(1, 3, {kGate, kAbove61}), "Modulus"},
      {"root q", "[" + subRingText(0, "4", 2, kGate, kGateQ) + "]", "PrimitiveRoot"},
      {"root 2q", "[" + subRingText(0, "4", 2, kGate, 2 * kGateQ) + "]", "PrimitiveRoot"},
      {"root 2q, 60 bits", "[" + subRingText(0, "4", 2, k60, 0) + "," +
                               subRingText(0, "4", 2, kGate, 2 * kGateQ) + "]", "PrimitiveRoot"},
      {"standard 4N", "[" + subRingText(0, "4", 4, kGate, 7) + "]", "NthRoot"},
      {"standard 8N", "[" + subRingText(0, "4", 8, kGate, 7) + "]", "NthRoot"},
      {"standard 128N", "[" + subRingText(0, "4", 128, kGate, 7) + "]", "NthRoot"},
      {"standard 4N, N = 1", "[" + subRingText(0, "0", 4, kGate, 7) + "]", "NthRoot"},
      {"conjugate-invariant 8N", "[" + subRingText(1, "4", 8, kGate, 7) + "]", "NthRoot"},
      {"conjugate-invariant 64N", "[" + subRingText(1, "4", 64, kGate, 7) + "]", "NthRoot"},
      {"conjugate-invariant N = 1", chainText(1, 0, {kGate}), "LogN"},
      {"conjugate-invariant N = 1, LogN null", "[" + subRingText(1, "null", 4, kGate, 7) + "]", "LogN"},
      {"twice the same modulus", chainText(0, 4, {kGate, kGate}), "Modulus"},
      {"a modulus again after another", chainText(0, 4, {kGate, k60, kGate}), "Modulus"},
      {"a modulus again, N = 1", chainText(0, 0, {k97, kGate, k60, k97}), "Modulus"},
  };
  Ring orig = mustRing(16, {kGateQ});
  for (const auto& c : cases) {
    Ring r = orig;
    Error err = r.UnmarshalJSON(bytes(c.json));
    // A description that reads counts as a failure, and its remaining checks are skipped.
    if (!err) {
      ADD_FAILURE() << c.name << " read";
      continue;
    }
    // The refusal text must name the offending field.
    EXPECT_NE(squeezed(err.Message()).find(squeezed(c.field)), std::string::npos)
        << c.name << ": " << err.Message();
    // A refused description leaves the receiver's sub-rings unchanged.
    EXPECT_EQ(r.SubRings(), orig.SubRings()) << c.name;
  }
}

TEST(RingType, StringAndJSON) {
  EXPECT_EQ(Standard.String(), "Standard");
  EXPECT_EQ(ConjugateInvariant.String(), "ConjugateInvariant");
  // Any value other than 0 or 1 prints as Invalid, and MarshalJSON writes that same name.
  EXPECT_EQ(Type(7).String(), "Invalid");
  EXPECT_EQ(text(ConjugateInvariant.MarshalJSON()), "\"ConjugateInvariant\"");
  EXPECT_EQ(text(Type(-1).MarshalJSON()), "\"Invalid\"");

  struct Case {
    std::string json;
    int64_t want;  // -1: error
    std::string err;
  };
  // Only the exact names Standard and ConjugateInvariant are accepted. Other casings, the text
  // "Invalid", a bare number and broken JSON are all refused.
  for (const Case& c : std::vector<Case>{{"\"Standard\"", 0, ""},
                                         {"\"ConjugateInvariant\"", 1, ""},
                                         {"\"standard\"", -1, "invalid ring type: standard"},
                                         {"\"conjugateinvariant\"", -1, "invalid ring type: conjugateinvariant"},
                                         {"\"Invalid\"", -1, "invalid ring type: Invalid"},
                                         {"1", -1, ""},
                                         {"\"Stan", -1, ""}}) {
    // The starting value 5 is neither valid type, so a failed read can be seen to leave it
    // untouched.
    Type t(5);
    Error err = t.UnmarshalJSON(bytes(c.json));
    if (c.want >= 0) {
      EXPECT_FALSE(err) << c.json;
      EXPECT_EQ(t.value, c.want);
    } else {
      EXPECT_TRUE(err) << c.json;
      if (!c.err.empty()) {
        EXPECT_EQ(err.Message(), c.err);
      }
      EXPECT_EQ(t.value, 5);
    }
  }
}

TEST(BufferPool, PolysFromThePool) {
  Ring r = mustRing(16, {kGateQ, kQ60});
  auto pool = NewPool(r);
  // The pool's level follows the level of the ring it was made from.
  EXPECT_EQ(pool->GetLevel(), 1);
  Poly p = pool->GetBuffPoly();
  ASSERT_EQ(p.Level(), 1);
  ASSERT_EQ(p.N(), 16);
  for (const auto& row : p.Coeffs)
    for (uint64_t x : row) EXPECT_EQ(x, 0u);  // fresh buffers are zeroed
  pool->RecycleBuffPoly(p);
  // Recycling sets the polynomial's level to -1, marking it as handed back to the pool.
  EXPECT_EQ(p.Level(), -1);
  // A level-0 view of the pool gives single-row polynomials of the same degree.
  Poly again = pool->AtLevel(0).GetBuffPoly();
  ASSERT_EQ(again.Level(), 0);
  EXPECT_EQ(again.N(), 16);
  pool->RecycleBuffPoly(again);

  // The optional second argument shares one word pool between pools of different levels.
  auto shared = NewPool(r.AtLevel(0), pool->UintPool());
  EXPECT_EQ(shared->UintPool(), pool->UintPool());
  EXPECT_EQ(shared->GetLevel(), 0);
  std::vector<std::shared_ptr<UintBufferPool>> two = {pool->UintPool(), pool->UintPool()};
  // More than one word pool is refused with a panic.
  EXPECT_EQ(PanicText([&] { NewPool(r, two); }), "the method takes at most 1 argument but 2 were given");

  auto raw = structs::NewSyncPoolUint64(16);
  // The raw pool hands out 16-word buffers, and the second argument 2 is the level, so the
  // polynomial gets three rows.
  Poly q = NewPolyFromUintPool(*raw, 2);
  EXPECT_EQ(q.Level(), 2);
  RecyclePolyInUintPool(*raw, q);
  // Returning the polynomial to the raw pool empties its rows.
  EXPECT_TRUE(q.Coeffs.empty());
}

}  // namespace
}  // namespace lattice::ring
