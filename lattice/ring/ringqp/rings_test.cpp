#include "lattice/ring/ringqp/rings.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "lattice/ring/ringqp/ringqp_test_fixture.h"

namespace lattice::ringqp {
namespace {

using testing::Fill;
using testing::kN;
using testing::PairRing;

std::string panicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Panic& e) {
    return e.what();
  }
  return "no stop";
}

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
  EXPECT_EQ(panicText([&] { (void)r.AtLevel(3, 0); }), "level cannot be larger than max level");
  EXPECT_EQ(panicText([&] { (void)r.AtLevel(0, 2); }), "level cannot be larger than max level");

  // Every operation on the view leaves the P parts alone.
  Poly a = r.NewPoly(), b = r.NewPoly(), c = r.NewPoly();
  Fill(a.Q, 1);
  Fill(a.P, 1);
  Fill(b.Q, 5);
  Fill(b.P, 5);
  Fill(c.P, 42);
  const Poly untouched = c.CopyNew();
  v.Add(a, b, c);
  v.MulCoeffsMontgomeryThenAdd(a, b, c);
  v.NTT(c, c);
  v.MulScalar(c, 3, c);
  v.AutomorphismNTT(a, 5, c);
  EXPECT_EQ(c.P.Coeffs, untouched.P.Coeffs);
  EXPECT_NE(c.Q.Coeffs, untouched.Q.Coeffs);

  // The full pair ring applies the ring operation to both parts.
  Poly s = r.NewPoly();
  r.Add(a, b, s);
  ring::Poly wantP = r.RingP->NewPoly();
  r.RingP->Add(a.P, b.P, wantP);
  EXPECT_EQ(s.P.Coeffs, wantP.Coeffs);
}

TEST(PairRing, EqualComparesPOnlyWhenQMatches) {
  const Ring& r = PairRing();
  Poly a = r.NewPoly(), b = r.NewPoly();
  const uint64_t p0 = r.RingP->SubRings()[0]->Modulus;
  a.P.Coeffs[0][0] = p0 + 1;  // unreduced: the ring's Equal reduces what it compares
  b.P.Coeffs[0][0] = 1;
  b.Q.Coeffs[0][0] = 1;
  EXPECT_FALSE(r.Equal(a, b));
  EXPECT_EQ(a.P.Coeffs[0][0], p0 + 1);  // P never looked at
  b.Q.Coeffs[0][0] = 0;
  EXPECT_TRUE(r.Equal(a, b));
  EXPECT_EQ(a.P.Coeffs[0][0], 1u);
}

TEST(PairRing, ExtendBasisSmallNormAndCenter) {
  // Q: degree 8 over q0 = 17 (17 = 1 mod 16), so floor(q0/2) = 8.
  auto rq = ring::NewRingFromType(8, {17}, ring::Standard);
  ASSERT_TRUE(rq.has_value()) << rq.error().Message();
  const Ring& big = PairRing();
  const Ring r(*rq, big.RingP->AtLevel(1));
  ring::Poly in = ring::NewPoly(8, 0), outQ = ring::NewPoly(8, 0);
  ring::Poly outP = ring::NewPoly(8, 1);
  const uint64_t coeffs[8] = {0, 1, 8, 9, 16, 3, 15, 7};
  for (int j = 0; j < 8; ++j) in.Coeffs[0][j] = coeffs[j];
  r.ExtendBasisSmallNormAndCenter(in, 1, outQ, outP);
  EXPECT_EQ(outQ.Coeffs, in.Coeffs);
  for (int k = 0; k < 2; ++k) {
    const uint64_t p = r.RingP->SubRings()[k]->Modulus;
    const uint64_t want[8] = {0, 1, 8, p - 8, p - 1, 3, p - 2, 7};
    for (int j = 0; j < 8; ++j) EXPECT_EQ(outP.Coeffs[k][j], want[j]) << k << "," << j;
  }
  EXPECT_EQ(panicText([&] { Ring(*rq, std::nullopt).ExtendBasisSmallNormAndCenter(in, 0, outQ, outP); }),
            "cannot ExtendBasisSmallNormAndCenter: RingP is absent");
}

TEST(PairRing, PolyToBigintCenteredOverBothParts) {
  const Ring& r = PairRing();
  std::vector<uint64_t> moduli = r.RingQ->ModuliChain();
  for (uint64_t p : r.RingP->ModuliChain()) moduli.push_back(p);
  const mpz_class M = ring::rnstest::Product(moduli);
  Poly p = r.NewPoly();
  std::vector<mpz_class> values(kN);
  for (int j = 0; j < kN; ++j) {
    values[j] = (j % 2 ? mpz_class(-1) : mpz_class(1)) * (M / (j + 2));
    if (j == 0) values[j] = -(M / 2);  // floor(M/2) - M: the bottom of the range
    if (j == 2) values[j] = M / 2 - 1;
    const mpz_class x = values[j] < 0 ? mpz_class(values[j] + M) : values[j];
    for (int i = 0; i < 3; ++i) p.Q.Coeffs[i][j] = ring::rnstest::Mod(x, moduli[i]);
    for (int k = 0; k < 2; ++k) p.P.Coeffs[k][j] = ring::rnstest::Mod(x, moduli[3 + k]);
  }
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
  EXPECT_TRUE(std::isinf(r.Log2OfStandardDeviation(zero)));
  Fill(zero.Q, 0);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < kN; ++j) zero.P.Coeffs[k][j] = j;  // the integer j in every row
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < kN; ++j) zero.Q.Coeffs[i][j] = j;
  // 0..15: sample variance 22.666...
  EXPECT_NEAR(r.Log2OfStandardDeviation(zero), 0.5 * std::log2(68.0 / 3.0), 1e-12);
}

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
  EXPECT_EQ(a[2], 0u);  // above levelQ
  EXPECT_EQ(a[4], 0u);  // above levelP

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
    EXPECT_LT(prod[e], 2 * s.Modulus);
    EXPECT_EQ(prod[e] % s.Modulus, ring::MForm(1, s.Modulus, s.BRedConstant)) << e;
  }

  // The scalar multiplies the Q part with entries 0..levelQ and the P part from entry |Q| on.
  Poly p = v.NewPoly(), out = v.NewPoly();
  Fill(p.Q, 3);
  Fill(p.P, 3);
  v.MulRNSScalarMontgomery(p, am, out);
  for (int j = 0; j < kN; ++j) {
    EXPECT_EQ(out.Q.Coeffs[1][j], static_cast<uint64_t>((static_cast<unsigned __int128>(p.Q.Coeffs[1][j]) * a[1]) % mods(1)));
    EXPECT_EQ(out.P.Coeffs[0][j], static_cast<uint64_t>((static_cast<unsigned __int128>(p.P.Coeffs[0][j]) * a[3]) % mods(3)));
  }
  EXPECT_EQ(panicText([&] { (void)r.AtLevel(-1, 0).NewRNSScalar(); }), "cannot NewRNSScalar: RingQ is absent");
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
      const unsigned __int128 want = pol[0].P.Coeffs[k][j] + 7 * static_cast<unsigned __int128>(pol[1].P.Coeffs[k][j]) +
                                     49 * static_cast<unsigned __int128>(pol[2].P.Coeffs[k][j]);
      EXPECT_EQ(out.P.Coeffs[k][j], static_cast<uint64_t>(want % p));
    }
  }
  EXPECT_EQ(out.LevelQ(), 2);
  EXPECT_EQ(panicText([&] { r.EvalPolyScalar(std::span<const Poly>(), 7, out); }),
            "cannot EvalPolyScalar: the sequence of polynomials is empty");
}

}  // namespace
}  // namespace lattice::ringqp
