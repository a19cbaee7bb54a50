/*
 * Checks the pair ring from the fixture's PairRing(), which holds three Q moduli and two P moduli.
 * The tests cover level views, the order in which Equal compares parts, basis extension, CRT
 * reconstruction and the RNS-scalar layout. Two case tables, scalarCases and pairCases, drive
 * table checks over every operation. Those checks confirm that a short argument stops the program
 * before any word is written, and that writing into an input gives the same words as a separate
 * output. PanicText runs a callable and returns the stop text, or "no panic" when it returns
 * normally. Each check rebuilds its arguments, so writes from one check never reach the next.
 */
#include "lattice/ring/ringqp/rings.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lattice/ring/ringqp/ringqp_test_fixture.h"
#include "lattice/utils/panic_text_test.h"

namespace lattice::ringqp {
namespace {

using testing::Fill;
using testing::kN;
using testing::PairRing;

// Levels run from 0, so three Q moduli allow levels up to 2 and two P moduli up to 1. That is why
// (3, 0) and (0, 2) stop the program. N falls back to RingP when Q is absent, and to 0 for a
// default Ring.
TEST(PairRing, AtLevelGivesAbsentSidesForNegativeLevels) {
  const Ring& r = PairRing();
  const Ring v = r.AtLevel(2, -1);
  ASSERT_TRUE(v.RingQ.has_value());
  EXPECT_EQ(v.LevelQ(), 2);
  EXPECT_FALSE(v.RingP.has_value());
  EXPECT_EQ(v.LevelP(), -1);
  EXPECT_EQ(v.N(), kN);
  const Ring onlyP = r.AtLevel(-1, 0);
  EXPECT_FALSE(onlyP.RingQ.has_value());
  EXPECT_EQ(onlyP.N(), kN);
  EXPECT_EQ(Ring().N(), 0);
  EXPECT_EQ(PanicText([&] { (void)r.AtLevel(3, 0); }), "level cannot be larger than max level");
  EXPECT_EQ(PanicText([&] { (void)r.AtLevel(0, 2); }), "level cannot be larger than max level");

  // Every operation on the view leaves the P parts alone.
  Poly a = r.NewPoly(), b = r.NewPoly(), c = r.NewPoly();
  Fill(a.Q, 1);
  Fill(a.P, 1);
  Fill(b.Q, 5);
  Fill(b.P, 5);
  // c's P part gets a non-zero value, so any write by the Q-only view would show in it.
  Fill(c.P, 42);
  const Poly untouched = c.CopyNew();
  v.Add(a, b, c);
  v.MulCoeffsMontgomeryThenAdd(a, b, c);
  v.NTT(c, c);
  v.MulScalar(c, 3, c);
  v.AutomorphismNTT(a, 5, c);
  EXPECT_EQ(c.P.Coeffs, untouched.P.Coeffs);
  // The Q part must change, so the P equality above cannot come from the calls doing nothing.
  EXPECT_NE(c.Q.Coeffs, untouched.Q.Coeffs);

  // The full pair ring applies the ring operation to both parts.
  Poly s = r.NewPoly();
  // The expected P words come from RingP's own Add on the P parts.
  r.Add(a, b, s);
  ring::Poly wantP = r.RingP->NewPoly();
  r.RingP->Add(a.P, b.P, wantP);
  EXPECT_EQ(s.P.Coeffs, wantP.Coeffs);
}

// At [0][0], a's Q value is 0 and b's is 1, so Q differs. Equal must return false without touching
// P, and a.P keeps the unreduced p0 + 1.
TEST(PairRing, EqualComparesPOnlyWhenQMatches) {
  const Ring& r = PairRing();
  Poly a = r.NewPoly(), b = r.NewPoly();
  const uint64_t p0 = r.RingP->SubRings()[0]->Modulus;
  a.P.Coeffs[0][0] = p0 + 1;  // unreduced: the ring's Equal reduces what it compares
  b.P.Coeffs[0][0] = 1;
  b.Q.Coeffs[0][0] = 1;
  EXPECT_FALSE(r.Equal(a, b));
  EXPECT_EQ(a.P.Coeffs[0][0], p0 + 1);  // P never looked at
  // With Q now equal, P is compared after reduction: p0 + 1 reduces to 1, which matches b and also
  // comes back written into a.
  b.Q.Coeffs[0][0] = 0;
  EXPECT_TRUE(r.Equal(a, b));
  EXPECT_EQ(a.P.Coeffs[0][0], 1u);
}

TEST(PairRing, ExtendBasisSmallNormAndCenter) {
  // Q: degree 8 over q0 = 17 (17 = 1 mod 16), so floor(q0/2) = 8.
  auto rq = ring::NewRingFromType(8, {17}, ring::Standard);
  ASSERT_TRUE(rq.has_value()) << rq.error().Message();
  const Ring& big = PairRing();
  // The P side is the pair ring's RingP cut to level 1, so outP is checked on its two rows.
  const Ring r(*rq, big.RingP->AtLevel(1));
  ring::Poly in = ring::NewPoly(8, 0), outQ = ring::NewPoly(8, 0);
  ring::Poly outP = ring::NewPoly(8, 1);
  const uint64_t coeffs[8] = {0, 1, 8, 9, 16, 3, 15, 7};
  for (int j = 0; j < 8; ++j) in.Coeffs[0][j] = coeffs[j];
  r.ExtendBasisSmallNormAndCenter(in, 1, outQ, outP);
  EXPECT_EQ(outQ.Coeffs, in.Coeffs);
  for (int k = 0; k < 2; ++k) {
    const uint64_t p = r.RingP->SubRings()[k]->Modulus;
    // Centring against q0 = 17 keeps 8 as 8, because only c > 8 is negative. 9 becomes -8, stored
    // as p - 8; 16 becomes -1 (p - 1), and 15 becomes -2 (p - 2).
    const uint64_t want[8] = {0, 1, 8, p - 8, p - 1, 3, p - 2, 7};
    for (int j = 0; j < 8; ++j) EXPECT_EQ(outP.Coeffs[k][j], want[j]) << k << "," << j;
  }
  EXPECT_EQ(PanicText([&] { Ring(*rq, std::nullopt).ExtendBasisSmallNormAndCenter(in, 0, outQ, outP); }),
            "cannot ExtendBasisSmallNormAndCenter: RingP is absent");
}

TEST(PairRing, PolyToBigintCenteredOverBothParts) {
  const Ring& r = PairRing();
  std::vector<uint64_t> moduli = r.RingQ->ModuliChain();
  for (uint64_t p : r.RingP->ModuliChain()) moduli.push_back(p);
  // M is the product of all five moduli, so each value in [-floor(M/2), floor(M/2) - 1] has one
  // residue column.
  const mpz_class M = ring::rnstest::Product(moduli);
  Poly p = r.NewPoly();
  std::vector<mpz_class> values(kN);
  for (int j = 0; j < kN; ++j) {
    values[j] = (j % 2 ? mpz_class(-1) : mpz_class(1)) * (M / (j + 2));
    // Adding M gives ceil(M/2), which is at least floor(M/2). It must come back as ceil(M/2) - M =
    // -floor(M/2).
    if (j == 0) values[j] = -(M / 2);  // floor(M/2) - M: the bottom of the range
    // floor(M/2) - 1 is just below the cut, so it must stay positive.
    if (j == 2) values[j] = M / 2 - 1;
    const mpz_class x = values[j] < 0 ? mpz_class(values[j] + M) : values[j];
    for (int i = 0; i < 3; ++i) p.Q.Coeffs[i][j] = ring::rnstest::Mod(x, moduli[i]);
    for (int k = 0; k < 2; ++k) p.P.Coeffs[k][j] = ring::rnstest::Mod(x, moduli[3 + k]);
  }
  // The 12345 fill shows that every one of the kN / 2 entries is overwritten. With gap 2, out[i]
  // must equal values[2i].
  std::vector<mpz_class> out(kN / 2, 12345);
  r.PolyToBigintCentered(p, 2, out);
  for (int i = 0; i < kN / 2; ++i) EXPECT_EQ(out[i], values[2 * i]) << i;

  // Without a P side only the Q rows count.
  const Ring qOnly = r.AtLevel(1, -1);
  std::vector<mpz_class> qOut(kN);
  qOnly.PolyToBigintCentered(p, 1, qOut);
  const std::span<const uint64_t> q2(moduli.data(), 2);
  for (int j = 0; j < kN; ++j)
    EXPECT_EQ(qOut[j], ring::rnstest::CRTCentered(ring::rnstest::Column(p.Q, 1, j), q2)) << j;

  Poly zero = r.NewPoly();
  // A zero polynomial has standard deviation 0, so its log2 is negative infinity.
  EXPECT_TRUE(std::isinf(r.Log2OfStandardDeviation(zero)));
  Fill(zero.Q, 0);
  // Writing j into every row of both parts makes coefficient j the integer j.
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < kN; ++j) zero.P.Coeffs[k][j] = j;  // the integer j in every row
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < kN; ++j) zero.Q.Coeffs[i][j] = j;
  // 0..15: sample variance 22.666...
  EXPECT_NEAR(r.Log2OfStandardDeviation(zero), 0.5 * std::log2(68.0 / 3.0), 1e-12);
}

// The view is at (1, 0). Scalars still have |Q| + |P| = 5 entries; only entries 0, 1 and 3 (= |Q|
// + 0) are used.
TEST(PairRing, RNSScalarsSplitAtTheQCount) {
  const Ring& r = PairRing();
  const Ring v = r.AtLevel(1, 0);
  const RNSScalar z = v.NewRNSScalar();
  EXPECT_EQ(z.size(), 5u);
  const uint64_t big = ~uint64_t{0};
  RNSScalar a = v.NewRNSScalarFromUInt64(big);
  ASSERT_EQ(a.size(), 5u);
  const auto mods = [&](size_t e) {
    return e < 3 ? r.RingQ->SubRings()[e]->Modulus : r.RingP->SubRings()[e - 3]->Modulus;
  };
  for (size_t e : {0u, 1u, 3u}) EXPECT_EQ(a[e], big % mods(e)) << e;
  // Unused entries of a scalar built from a value stay zero.
  EXPECT_EQ(a[2], 0u);  // above levelQ
  EXPECT_EQ(a[4], 0u);  // above levelP

  // d starts at 77 so the unused entry 2 can be seen untouched.
  RNSScalar one = v.NewRNSScalarFromUInt64(1), d(5, 77);
  v.SubRNSScalar(one, a, d);
  for (size_t e : {0u, 1u, 3u}) EXPECT_EQ(d[e], a[e] <= 1 ? 1 - a[e] : 1 + mods(e) - a[e]) << e;
  EXPECT_EQ(d[2], 77u);

  // Montgomery form of a, times a's inverse, is the Montgomery form of 1.
  RNSScalar am(5, 0), inv(5, 0), prod(5, 0);
  for (size_t e : {0u, 1u, 3u}) {
    const ring::SubRing& s = e < 3 ? *r.RingQ->SubRings()[e] : *r.RingP->SubRings()[e - 3];
    am[e] = ring::MForm(a[e], s.Modulus, s.BRedConstant);
  }
  inv = am;
  v.Inverse(inv);
  v.MulRNSScalar(am, inv, prod);
  for (size_t e : {0u, 1u, 3u}) {
    const ring::SubRing& s = e < 3 ? *r.RingQ->SubRings()[e] : *r.RingP->SubRings()[e - 3];
    // The lazy product may exceed q but must stay below 2q.
    EXPECT_LT(prod[e], 2 * s.Modulus);
    EXPECT_EQ(prod[e] % s.Modulus, ring::MForm(1, s.Modulus, s.BRedConstant)) << e;
  }

  // The scalar multiplies the Q part with entries 0..levelQ and the P part from entry |Q| on.
  Poly p = v.NewPoly(), out = v.NewPoly();
  Fill(p.Q, 3);
  Fill(p.P, 3);
  // Multiplying by the Montgomery form of a removes one Montgomery factor, so each row must get
  // the plain product p * a mod q. P row 0 must take entry 3, not entry 2.
  v.MulRNSScalarMontgomery(p, am, out);
  for (int j = 0; j < kN; ++j) {
    EXPECT_EQ(out.Q.Coeffs[1][j], static_cast<uint64_t>((static_cast<unsigned __int128>(p.Q.Coeffs[1][j]) * a[1]) % mods(1)));
    EXPECT_EQ(out.P.Coeffs[0][j], static_cast<uint64_t>((static_cast<unsigned __int128>(p.P.Coeffs[0][j]) * a[3]) % mods(3)));
  }
  EXPECT_EQ(PanicText([&] { (void)r.AtLevel(-1, 0).NewRNSScalar(); }), "cannot NewRNSScalar: RingQ is absent");
}

// ---- RNS-scalar arguments: a short scalar stops before an entry changes -----------------

struct ScalarCase {
  std::string name;
  int scalars;  // scalars 0..scalars-1 of the argument list, the last one written
  std::function<void(const Ring&, std::vector<RNSScalar>&)> call;
};

std::vector<ScalarCase> scalarCases() {
  return {
      {"SubRNSScalar", 3, [](const Ring& r, std::vector<RNSScalar>& s) { r.SubRNSScalar(s[0], s[1], s[2]); }},
      {"MulRNSScalar", 3, [](const Ring& r, std::vector<RNSScalar>& s) { r.MulRNSScalar(s[0], s[1], s[2]); }},
      {"Inverse", 1, [](const Ring& r, std::vector<RNSScalar>& s) { r.Inverse(s[0]); }},
      {"MulRNSScalarMontgomery", 1,
       [](const Ring& r, std::vector<RNSScalar>& s) {
         // The polynomials are full size, so only the short scalar can stop this call.
         const Poly p = r.NewPoly();
         Poly out = r.NewPoly();
         r.MulRNSScalarMontgomery(p, s[0], out);
       }},
  };
}

// Entries 1..size of the pair ring's moduli, small and non-zero.
std::vector<RNSScalar> scalarArguments(int count, size_t size) {
  std::vector<RNSScalar> s;
  for (int k = 0; k < count; ++k) {
    RNSScalar v(size);
    // For example, k = 1, e = 2 gives 1000 + 74 + 11 = 1085. Entries differ across positions and
    // arguments, so a mixed-up entry would show.
    for (size_t e = 0; e < size; ++e) v[e] = 1000 + 37 * e + 11 * static_cast<uint64_t>(k);
    s.push_back(std::move(v));
  }
  return s;
}

TEST(PairRing, ShortRNSScalarsStopBeforeAnyEntryChanges) {
  const Ring& r = PairRing();  // |Q| = 3, |P| = 2
  struct View {
    int levelQ, levelP;
    size_t needed;  // |Q| + levelP + 1 with a P side, else levelQ + 1
  };
  // needed is |Q| + levelP + 1 with a P side, else levelQ + 1. This gives 5 at (2, 1), 4 at (1,
  // 0), 3 at (2, -1) and 1 at (0, -1).
  const View views[] = {{2, 1, 5}, {1, 0, 4}, {2, -1, 3}, {0, -1, 1}};
  for (const View& view : views) {
    const Ring v = r.AtLevel(view.levelQ, view.levelP);
    for (const ScalarCase& c : scalarCases()) {
      for (int k = 0; k < c.scalars; ++k) {
        // The set removes repeated lengths: needed 1 tests only 0, and needed 3 tests 0, 1 and 2.
        for (size_t shortSize : std::set<size_t>{0, view.needed / 2, view.needed - 1}) {
          std::vector<RNSScalar> s = scalarArguments(c.scalars, 5);
          s[k] = RNSScalar(s[k].begin(), s[k].begin() + static_cast<ptrdiff_t>(shortSize));  // no spare room
          // The snapshot covers every scalar, including the ones that are not short, so any write
          // before the stop fails the check below.
          const std::vector<RNSScalar> before = s;
          const std::string what = c.name + " at (" + std::to_string(view.levelQ) + ", " +
                                   std::to_string(view.levelP) + ") scalar " + std::to_string(k) + " of " +
                                   std::to_string(shortSize);
          EXPECT_EQ(PanicText([&] { c.call(v, s); }), "row too short for the kernel: " + std::to_string(view.needed) +
                                                          " words needed, " + std::to_string(shortSize) + " given")
              << what;
          EXPECT_EQ(s, before) << what;
        }
      }
      // Exactly the used entries are enough, and give the words of full-length scalars.
      std::vector<RNSScalar> exact = scalarArguments(c.scalars, view.needed);
      std::vector<RNSScalar> full = scalarArguments(c.scalars, 5);
      EXPECT_EQ(PanicText([&] { c.call(v, exact); }), "no panic") << c.name;
      c.call(v, full);
      for (int k = 0; k < c.scalars; ++k) {
        EXPECT_EQ(exact[k], RNSScalar(full[k].begin(), full[k].begin() + static_cast<ptrdiff_t>(view.needed)))
            << c.name << " scalar " << k;
      }
    }
  }
}

TEST(PairRing, FullLengthRNSScalarsGiveTheRingsWords) {
  // Each used entry is the ring's own scalar operation on the modulus of that entry.
  const Ring& r = PairRing();
  const Ring v = r.AtLevel(1, 1);
  const std::vector<RNSScalar> s = scalarArguments(2, 5);
  RNSScalar diff(5, 7), prod(5, 7), inv = s[0];
  v.SubRNSScalar(s[1], s[0], diff);
  v.MulRNSScalar(s[0], s[1], prod);
  v.Inverse(inv);
  auto side = [&](size_t e) -> std::pair<const ring::Ring*, size_t> {
    return e < 3 ? std::pair{&*r.RingQ, e} : std::pair{&*r.RingP, e - 3};
  };
  for (size_t e : {0u, 1u, 3u, 4u}) {
    const auto [ring, i] = side(e);
    // A one-side ring at level i has the same modulus at entry i, so only entry i of its result is
    // compared.
    const ring::Ring one = ring->AtLevel(static_cast<int>(i));
    RNSScalar a(i + 1), b(i + 1), d(i + 1), m(i + 1), iv(i + 1);
    a[i] = s[0][e];
    b[i] = s[1][e];
    one.SubRNSScalar(b, a, d);
    one.MulRNSScalar(a, b, m);
    iv = a;
    one.Inverse(iv);
    EXPECT_EQ(diff[e], d[i]) << e;
    EXPECT_EQ(prod[e], m[i]) << e;
    EXPECT_EQ(inv[e], iv[i]) << e;
  }
  // At level (1, 1), entry 2 lies above levelQ and must keep its starting value, while entry 4 is
  // used.
  EXPECT_EQ(diff[2], 7u);  // above levelQ: untouched
  EXPECT_EQ(prod[2], 7u);
  EXPECT_EQ(inv[2], s[0][2]);
}

TEST(PairRing, EvalPolyScalarByParts) {
  const Ring& r = PairRing();
  std::vector<Poly> pol(3, r.NewPoly());
  for (int i = 0; i < 3; ++i) {
    Fill(pol[i].Q, 10 * i + 1);
    Fill(pol[i].P, 10 * i + 2);
  }
  Poly out = r.NewPoly();
  r.EvalPolyScalar(pol, 7, out);
  for (int k = 0; k < 2; ++k) {
    const uint64_t p = r.RingP->SubRings()[k]->Modulus;
    for (int j = 0; j < kN; ++j) {
      // The products are formed in 128 bits so that 49 * word cannot overflow before the reduction
      // mod p.
      const unsigned __int128 want = pol[0].P.Coeffs[k][j] + 7 * static_cast<unsigned __int128>(pol[1].P.Coeffs[k][j]) +
                                     49 * static_cast<unsigned __int128>(pol[2].P.Coeffs[k][j]);
      EXPECT_EQ(out.P.Coeffs[k][j], static_cast<uint64_t>(want % p));
    }
  }
  // The output keeps the Q level of the terms.
  EXPECT_EQ(out.LevelQ(), 2);
  EXPECT_EQ(PanicText([&] { r.EvalPolyScalar(std::span<const Poly>(), 7, out); }),
            "cannot EvalPolyScalar: the sequence of polynomials is empty");
}

// ---- polynomial arguments: short parts stop before a word changes; in-place outputs -------

struct PairCase {
  std::string name;
  int inputs;
  bool output;
  std::function<void(const Ring&, std::vector<Poly>&, size_t out)> call;
  bool inPlace = true;
};

using PairBinary = void (Ring::*)(const Poly&, const Poly&, Poly&) const;
using PairUnary = void (Ring::*)(const Poly&, Poly&) const;

// Both adapters turn a member-function pointer into a case that takes its arguments from the
// vector.
PairCase pairBinary(std::string name, PairBinary op) {
  return {name, 2, true, [op](const Ring& r, std::vector<Poly>& v, size_t o) { (r.*op)(v[0], v[1], v[o]); }};
}
PairCase pairUnary(std::string name, PairUnary op, bool inPlace = true) {
  return {name, 1, true, [op](const Ring& r, std::vector<Poly>& v, size_t o) { (r.*op)(v[0], v[o]); }, inPlace};
}

// The identity index keeps every coefficient in place, which is enough for checks that only count
// rows and words.
std::vector<uint64_t> pairIdentity() {
  std::vector<uint64_t> index(kN);
  for (int j = 0; j < kN; ++j) index[j] = j;
  return index;
}

std::vector<PairCase> pairCases() {
  return {
      pairBinary("Add", &Ring::Add),
      pairBinary("AddLazy", &Ring::AddLazy),
      pairBinary("Sub", &Ring::Sub),
      pairBinary("MulCoeffsMontgomery", &Ring::MulCoeffsMontgomery),
      pairBinary("MulCoeffsMontgomeryLazy", &Ring::MulCoeffsMontgomeryLazy),
      pairBinary("MulCoeffsMontgomeryLazyThenAddLazy", &Ring::MulCoeffsMontgomeryLazyThenAddLazy),
      pairBinary("MulCoeffsMontgomeryThenSub", &Ring::MulCoeffsMontgomeryThenSub),
      pairBinary("MulCoeffsMontgomeryLazyThenSubLazy", &Ring::MulCoeffsMontgomeryLazyThenSubLazy),
      pairBinary("MulCoeffsMontgomeryThenAdd", &Ring::MulCoeffsMontgomeryThenAdd),
      pairUnary("Neg", &Ring::Neg),
      pairUnary("NTT", &Ring::NTT),
      pairUnary("INTT", &Ring::INTT),
      pairUnary("NTTLazy", &Ring::NTTLazy),
      pairUnary("INTTLazy", &Ring::INTTLazy),
      pairUnary("MForm", &Ring::MForm),
      pairUnary("IMForm", &Ring::IMForm),
      pairUnary("Reduce", &Ring::Reduce),
      {"MulScalar", 1, true, [](const Ring& r, std::vector<Poly>& v, size_t o) { r.MulScalar(v[0], 77, v[o]); }},
      {"MulRNSScalarMontgomery", 1, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) {
         r.MulRNSScalarMontgomery(v[0], r.NewRNSScalarFromUInt64(9), v[o]);
       }},
      {"EvalPolyScalar", 2, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) {
         // The first two polynomials are the terms, evaluated at 10.
         r.EvalPolyScalar(std::span<const Poly>(v.data(), 2), 10, v[o]);
       }},
      {"Automorphism", 1, true, [](const Ring& r, std::vector<Poly>& v, size_t o) { r.Automorphism(v[0], 5, v[o]); },
       false},
      {"AutomorphismNTT", 1, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) { r.AutomorphismNTT(v[0], 5, v[o]); }, false},
      {"AutomorphismNTTWithIndex", 1, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) { r.AutomorphismNTTWithIndex(v[0], pairIdentity(), v[o]); },
       false},
      {"AutomorphismNTTWithIndexThenAddLazy", 1, true,
       [](const Ring& r, std::vector<Poly>& v, size_t o) {
         r.AutomorphismNTTWithIndexThenAddLazy(v[0], pairIdentity(), v[o]);
       },
       false},
      {"PolyToBigintCentered", 1, false,
       [](const Ring& r, std::vector<Poly>& v, size_t) {
         std::vector<mpz_class> out(kN);
         r.PolyToBigintCentered(v[0], 1, out);
       },
       false},
      {"Log2OfStandardDeviation", 1, false,
       [](const Ring& r, std::vector<Poly>& v, size_t) { r.Log2OfStandardDeviation(v[0]); }, false},
  };
}

std::vector<Poly> pairArguments(const Ring& r, size_t count, uint64_t seed) {
  std::vector<Poly> v;
  for (size_t k = 0; k < count; ++k) {
    Poly p = r.NewPoly();
    // Q and P are filled from different seeds, so a part swapped with the other would not match.
    Fill(p.Q, seed + 17 * k);
    Fill(p.P, seed + 31 * k);
    v.push_back(std::move(p));
  }
  return v;
}

TEST(PairRing, ShortPartsStopBeforeAnyWordChanges) {
  const Ring& r = PairRing();
  // With the fixture's moduli these are 3 Q rows and 2 P rows.
  const int rowsQ = r.LevelQ() + 1, rowsP = r.LevelP() + 1;
  for (const PairCase& c : pairCases()) {
    const size_t count = static_cast<size_t>(c.inputs) + (c.output ? 1 : 0);
    // EvalPolyScalar resizes its output to the terms' levels.
    const size_t checked = c.name == "EvalPolyScalar" ? static_cast<size_t>(c.inputs) : count;
    for (size_t k = 0; k < checked; ++k) {
      for (int side = 0; side < 3; ++side) {
        std::vector<Poly> v = pairArguments(r, count, 3);
        std::string want;
        if (side == 0) {
          // Resize takes a level, so rowsQ - 2 leaves rowsQ - 1 rows, one fewer than the ring
          // level needs. The P branch does the same for P.
          v[k].Q.Resize(rowsQ - 2);
          want = "polynomial has " + std::to_string(rowsQ - 1) + " rows, the ring level needs " +
                 std::to_string(rowsQ);
        } else if (side == 1) {
          v[k].P.Resize(rowsP - 2);
          want = "polynomial has " + std::to_string(rowsP - 1) + " rows, the ring level needs " +
                 std::to_string(rowsP);
        } else {
          // This side keeps the row count but halves the last P row, to reach the per-row length
          // check.
          auto& row = v[k].P.Coeffs[rowsP - 1];
          row.resize(row.size() / 2);
          want = "row too short for the kernel: " + std::to_string(kN) + " words needed, " +
                 std::to_string(kN / 2) + " given";
        }
        std::vector<Poly> before;
        for (const Poly& p : v) before.push_back(p.CopyNew());
        const std::string what = c.name + " argument " + std::to_string(k) + " side " + std::to_string(side);
        EXPECT_EQ(PanicText([&] { c.call(r, v, static_cast<size_t>(c.inputs)); }), want) << what;
        // Every argument must be unchanged, the shortened one and the others alike.
        for (size_t j = 0; j < count; ++j) EXPECT_TRUE(before[j].Equal(v[j])) << what << ": argument " << j;
      }
    }
  }
}

// The output slot starts as a copy of input k. Operations that accumulate into the output (the
// ThenAdd and ThenSub forms) then start from the same words as in the aliased call.
TEST(PairRing, OutputAsEachInputGivesTheDistinctOutputsWords) {
  const Ring& r = PairRing();
  for (const PairCase& c : pairCases()) {
    if (!c.inPlace) continue;
    for (int k = 0; k < c.inputs; ++k) {
      std::vector<Poly> distinct = pairArguments(r, static_cast<size_t>(c.inputs) + 1, 8);
      distinct.back() = distinct[k].CopyNew();
      c.call(r, distinct, distinct.size() - 1);
      // Seed 8 again, so the aliased inputs equal the distinct ones.
      std::vector<Poly> aliased = pairArguments(r, static_cast<size_t>(c.inputs), 8);
      c.call(r, aliased, static_cast<size_t>(k));
      EXPECT_TRUE(aliased[k].Equal(distinct.back())) << c.name << " into input " << k;
    }
  }
}

TEST(PairRing, ExtendBasisSmallNormAndCenterChecksItsRowsFirst) {
  const Ring& r = PairRing();
  ring::Poly in = r.RingQ->NewPoly(), outQ = r.RingQ->NewPoly(), outP = r.RingP->NewPoly();
  Fill(in, 1);
  // Resize(0) leaves one row, while levelP 1 needs two. The stop must come before polyInQ is
  // copied into outQ.
  outP.Resize(0);
  const ring::Poly outQBefore = outQ.CopyNew();
  EXPECT_EQ(PanicText([&] { r.ExtendBasisSmallNormAndCenter(in, 1, outQ, outP); }),
            "polynomial has 1 rows, the ring level needs 2");
  EXPECT_TRUE(outQ.Equal(outQBefore));
  // Level 2 exceeds RingP's maximum level of 1.
  EXPECT_EQ(PanicText([&] { r.ExtendBasisSmallNormAndCenter(in, 2, outQ, outP); }),
            "level cannot be larger than max level");
  // A half-length input row must stop the call with some text, and outQ must still be unchanged.
  in.Coeffs[0].resize(kN / 2);
  EXPECT_NE(PanicText([&] { r.ExtendBasisSmallNormAndCenter(in, 0, outQ, outP); }), "no panic");
  EXPECT_TRUE(outQ.Equal(outQBefore));
}

}  // namespace
}  // namespace lattice::ringqp
