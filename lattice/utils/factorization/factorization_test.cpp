#include <gtest/gtest.h>

#include <vector>

#include "lattice/utils/errors.h"
#include "lattice/utils/factorization/factorization.h"
#include "lattice/utils/factorization/small_primes.h"

namespace lattice::factorization {
namespace {

mpz_class Z(const char* s) { return mpz_class(s); }

TEST(IsPrime, BothPathsAndPseudoprimes) {
  struct Case {
    const char* m;
    bool want;
  };
  const Case cases[] = {
      {"-7", false},
      {"0", false},
      {"1", false},
      {"2", true},
      {"3", true},
      {"4", false},
      {"561", false},                   // Carmichael number
      {"3825123056546413051", false},   // strong pseudoprime to the bases 2 .. 23
      {"18446744073709551557", true},   // 2^64 - 59, the largest prime below 2^64
      {"18446744073709551615", false},  // 2^64 - 1, first value on the Miller-Rabin path
      {"18446744073709551629", true},   // 2^64 + 13
      {"170141183460469231731687303715884105727", true},  // 2^127 - 1
      {"1427247692705959880439315947500961989719490561", false},  // (2^61 - 1)(2^89 - 1)
  };
  for (const auto& c : cases) EXPECT_EQ(IsPrime(Z(c.m)), c.want) << c.m;
}

TEST(SmallPrimes, Table) {
  const auto& t = smallPrimes();
  ASSERT_EQ(t.size(), 9592u);
  EXPECT_EQ(t.front(), 2u);
  EXPECT_EQ(t[1], 3u);
  EXPECT_EQ(t.back(), 99991u);
}

TEST(GetFactors, DistinctAscending) {
  struct Case {
    const char* m;
    std::vector<const char*> want;
  };
  const Case cases[] = {
      {"1", {}},
      {"2", {"2"}},
      {"1000003", {"1000003"}},
      {"8293653504", {"2", "3", "99991"}},               // 2^10 * 3^4 * 99991
      {"134215680", {"2", "3", "5", "17", "257"}},       // q - 1 for q = 134215681
      {"10002200057", {"100003", "100019"}},             // rho, then a prime rest
      {"10000600009", {"100003"}},                       // 100003^2
      {"1000650100302451", {"100003", "100019", "100043"}},
      {"2305843009213693951", {"2305843009213693951"}},  // 2^61 - 1
      {"4611686014132420609", {"2147483647"}},           // (2^31 - 1)^2
      {"79228162514264337593543950335",
       {"3", "5", "7", "13", "17", "97", "193", "241", "257", "673", "65537", "22253377"}},  // 2^96 - 1
  };
  for (const auto& c : cases) {
    std::vector<mpz_class> want;
    for (const char* w : c.want) want.emplace_back(w);
    EXPECT_EQ(GetFactors(Z(c.m)), want) << c.m;
  }
}

TEST(GetFactorPollardRho, DivisorOrCopy) {
  EXPECT_EQ(GetFactorPollardRho(Z("10002200057")), 100019);
  EXPECT_EQ(GetFactorPollardRho(Z("2305843009213693951")), Z("2305843009213693951"));
}

// y^2 = x^3 + 2x + 3 over F_97: 100 points, (3, 6) of order 5, (1, 43) of order 50.
class SmallCurve : public ::testing::Test {
 protected:
  Weierstrass curve{2, 3, 97};
  Point P{3, 6};

  bool onCurve(const Point& Q) const { return Q.IsInfinity() || satisfies(Q); }
  bool satisfies(const Point& Q) const {
    mpz_class lhs = Q.Y * Q.Y - Q.X * Q.X * Q.X - curve.A * Q.X - curve.B;
    return mpz_divisible_p(lhs.get_mpz_t(), curve.N.get_mpz_t()) != 0;
  }
  // The number of points, infinity included, counted directly.
  unsigned long order() const {
    unsigned long n = 1;
    for (long x = 0; x < 97; ++x)
      for (long y = 0; y < 97; ++y)
        if (satisfies(Point{x, y})) ++n;
    return n;
  }
};

TEST_F(SmallCurve, AddLaw) {
  EXPECT_EQ(curve.Add(P, Point{0, 1}), P);
  EXPECT_EQ(curve.Add(Point{0, 1}, P), P);
  EXPECT_EQ(curve.Add(P, Point{3, 91}), (Point{0, 1}));  // P + (-P)
  Point same{3, 6};
  EXPECT_EQ(curve.Add(P, same), (Point{80, 10}));  // doubling, worked by hand
  // Sums stay on the curve and the law is associative.
  Point Q = curve.Add(P, P), R = curve.Add(Q, P);
  EXPECT_TRUE(onCurve(Q));
  EXPECT_TRUE(onCurve(R));
  Point S = curve.Add(Q, Q);
  EXPECT_EQ(curve.Add(curve.Add(P, Q), R), curve.Add(P, curve.Add(Q, R)));
  EXPECT_EQ(curve.Add(R, P), S);
}

TEST_F(SmallCurve, CheckedMultiplication) {
  ecm e;
  static_cast<Weierstrass&>(e) = curve;
  e.N = curve.N;
  const Point G{1, 43};
  Point acc{0, 1};
  for (uint64_t k = 1; k < 50; ++k) {
    acc = curve.Add(acc, G);
    ecm::Step s = e.checkThenMul(k, G);
    ASSERT_EQ(s.g, 1) << k;
    EXPECT_EQ(s.R, acc) << k;
  }
  // Reaching infinity goes through a vanishing denominator, which the checked
  // addition reports as the divisor N: at the point's order and at the group's.
  EXPECT_EQ(curve.Add(acc, G), (Point{0, 1}));
  EXPECT_EQ(e.checkThenMul(50, G).g, 97);
  EXPECT_EQ(order(), 100u);
  EXPECT_EQ(e.checkThenMul(order(), P).g, 97);
  // A separate point object equal to the first doubles.
  EXPECT_EQ(e.checkThenAdd(P, Point{3, 6}).R, (Point{80, 10}));
}

TEST(NewRandomWeierstrassCurve, PointOnNonSingularCurve) {
  const mpz_class N = Z("10002200057");
  for (int i = 0; i < 20; ++i) {
    auto [c, Q] = NewRandomWeierstrassCurve(N);
    EXPECT_EQ(c.N, N);
    EXPECT_TRUE(Q.X >= 0 && Q.X < N && Q.Y >= 0 && Q.Y < N);
    mpz_class lhs = Q.Y * Q.Y - Q.X * Q.X * Q.X - c.A * Q.X - c.B;
    EXPECT_TRUE(mpz_divisible_p(lhs.get_mpz_t(), N.get_mpz_t()));
    mpz_class D = 4 * c.A * c.A * c.A + 27 * c.B * c.B;
    EXPECT_EQ(gcd(D, N), 1);
  }
}

TEST(NewECM, Bound) {
  struct Case {
    unsigned bits;
    double want;
  };
  for (const auto& c : {Case{20, 6.8e3}, Case{40, 9.8e5}, Case{60, 5.3e7}}) {
    mpz_class N = mpz_class(1) << (c.bits - 1);
    EXPECT_NEAR(newECM(N).B / c.want, 1.0, 0.02) << c.bits;
  }
}

// A curve modulo p*q (two primes either side of 2^30) on which the point's order is
// 11 * 23 * 31 * 37^2 modulo p but has the prime factor 3398063 modulo q: the run
// must end at the 73rd multiplication (74! P) with the divisor p
// (testdata/ecm_curve.py finds and checks it).
TEST(GetFactorECM, CurveWithSmoothOrderModuloOnePrime) {
  const mpz_class p = 1073741789, q = 1073741827;
  ecm e = newECM(p * q);
  static_cast<Weierstrass&>(e) =
      Weierstrass{Z("156423468725948193"), Z("194428849392937428"), p * q};
  const Point P{Z("687370507213393531"), Z("1019490853785205274")};
  EXPECT_EQ(e.runCurve(P), p);
  e.B = 72;  // one multiplication short of 74! P
  EXPECT_EQ(e.runCurve(P), 1);
}

TEST(GetFactorECM, RandomCurves) {
  // Primes near 2^16 keep every curve short; at this size both orders are now and
  // then reached at the same step, which gives N itself.
  const mpz_class p = 65521, q = 65537;
  for (int i = 0; i < 5; ++i) {
    mpz_class f = GetFactorECM(p * q);
    EXPECT_TRUE(f == p || f == q || f == p * q) << f.get_str();
  }
  EXPECT_EQ(GetFactorECM(Z("1073741789")), 1073741789);
}

}  // namespace
}  // namespace lattice::factorization
