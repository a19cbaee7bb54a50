/*
 * Tests the helpers that build test polynomials. scaleUp is checked on hand-worked values: signs,
 * halves, multiples of Q, a tie at 53 bits and a product beyond 64 bits. normalizeInv is checked
 * at the interval ends. Each polynomial is transformed back and compared, coefficient by
 * coefficient and modulus by modulus, with the samples recomputed here. Its words are also
 * expected to stay the same under every floating-point rounding mode.
 */
#include "lattice/core/rgsw/blindrot/test_polynomial.h"

#include <gtest/gtest.h>

#include <gmpxx.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "lattice/core/rgsw/blindrot/blindrot_test.h"
#include "lattice/core/rlwe/scale.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/testing/fp_modes.h"

namespace lattice::blindrot {
namespace {

using namespace testing;

TEST(ScaleUp, KnownValues) {
  const double eighth = static_cast<double>(GateQ) / 8;  // 16776960.125
  const uint64_t big = 4503599627370497;                 // 2^52 + 1
  struct Case {
    double value;
    double scale;
    uint64_t Q;
    uint64_t want;
  };
  // Worked values: -1 gives GateQ - 16776960 = 117438721. -2 at scale GateQ gives 2·GateQ, whose
  // residue is 0, so 0 comes back rather than Q. For big, 2^52 + 1.5 ties between 2^52 + 1 and
  // 2^52 + 2 and goes to the even one, so the result is big + 1.
  const std::vector<Case> cases = {
      {1, eighth, GateQ, 16776960},
      {-1, eighth, GateQ, 117438721},
      {0, eighth, GateQ, 0},
      {-0.0, eighth, GateQ, 0},
      // Halves round up in magnitude.
      {2.5, 1, GateQ, 3},
      {-2.5, 1, GateQ, GateQ - 3},
      {-0.4, 1, GateQ, 0},
      // A negative value whose rounded magnitude is a multiple of Q.
      {-2, static_cast<double>(GateQ), GateQ, 0},
      {1, static_cast<double>(GateQ) + 3, GateQ, 3},
      // |y| + 0.5 is rounded to 53 bits (ties to even) before the truncation.
      {1, static_cast<double>(big), 1000000007, (big + 1) % 1000000007},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scaleUp(c.value, c.scale, c.Q), c.want) << c.value << " x " << c.scale;
  }
  // Beyond 64 bits: 2^70 mod Q.
  const mpz_class p70 = mpz_class(1) << 70;
  // 2^70 is past 2^64, so this takes the arbitrary-precision branch. The negative case takes the
  // modular negation of the same residue.
  EXPECT_EQ(scaleUp(1, std::ldexp(1.0, 70), GateQ), mpz_class(p70 % GateQ).get_ui());
  EXPECT_EQ(scaleUp(-1, std::ldexp(1.0, 70), GateQ), GateQ - mpz_class(p70 % GateQ).get_ui());
}

// The stop is thrown as Panic, whose text is checked.
TEST(ScaleUp, NotANumberStopsTheProgram) {
  try {
    scaleUp(std::numeric_limits<double>::quiet_NaN(), 2, GateQ);
    FAIL() << "no stop";
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()), "NewFloat(NaN)");
  }
}

// Worked values: (0.5, -1, 1) gives 0.5·(2·0.5 + 1 - 1) = 0.5, and (0, 0, 4) gives 0.5·(4 + 0) =
// 2.
TEST(NormalizeInv, MapsMinusOneToOneOntoTheInterval) {
  EXPECT_EQ(normalizeInv(-1, -1, 1), -1);
  EXPECT_EQ(normalizeInv(0.5, -1, 1), 0.5);
  EXPECT_EQ(normalizeInv(-1, 0, 4), 0);
  EXPECT_EQ(normalizeInv(0, 0, 4), 2);
  EXPECT_EQ(normalizeInv(1, 0, 4), 4);
}

// Coefficients of the polynomial before its transform, row by row.
std::vector<std::vector<uint64_t>> coefficients(const ring::Ring& r, const ring::Poly& F) {
  // Works on a copy because F is const and INTT transforms in place.
  ring::Poly c = F.CopyNew();
  r.INTT(c, c);
  std::vector<std::vector<uint64_t>> rows;
  for (const auto& row : c.Coeffs) rows.emplace_back(row.begin(), row.end());
  return rows;
}

TEST(InitTestPolynomial, SamplesFoldAndScalePerModulus) {
  // Two moduli give rows 0 and 1, so each sample is reduced separately per modulus.
  const rlwe::Parameters p = mustParams(4, {GateQ, 132120577}, false);
  const ring::Ring& r = p.RingQ();
  const int N = 16;
  struct Case {
    const char* name;
    std::function<double(double)> g;
    double a, b;
    double scale;
  };
  const std::vector<Case> cases = {
      {"constant", [](double) { return 1.0; }, -1, 1, static_cast<double>(GateQ) / 8},
      {"identity", [](double x) { return x; }, -1, 1, 1000},
      {"identity on [0, 4]", [](double x) { return x; }, 0, 4, 1000},
  };
  for (const Case& c : cases) {
    const ring::Poly F = InitTestPolynomial(c.g, rlwe::NewScale(c.scale), r, c.a, c.b);
    ASSERT_EQ(F.Level(), 1);
    const auto rows = coefficients(r, F);
    const std::vector<uint64_t> q = {GateQ, 132120577};
    for (int k = 0; k < 2; ++k) {
      for (int j = 0; j < N; ++j) {
        // j <= N/2: g at the point of -2j/N; beyond: -g at the point of 2(N - j)/N.
        const double t = j <= N / 2 ? -2.0 * j / N : 2.0 * (N - j) / N;
        const double x = ((c.b - c.a) * t + c.b + c.a) / 2;
        const double v = (j <= N / 2 ? 1 : -1) * c.g(x) * c.scale;
        // The same half-up rounding of the magnitude as scaleUp. For example, identity on [0, 4]
        // at j = 9 has t = 0.875, x = 3.75 and v = -3750, so the wanted word is q - 3750.
        const uint64_t mag = static_cast<uint64_t>(std::floor(std::fabs(v) + 0.5)) % q[k];
        const uint64_t want = v < 0 && mag != 0 ? q[k] - mag : mag;
        EXPECT_EQ(rows[k][j], want) << c.name << " row " << k << " coefficient " << j;
      }
    }
  }
}

TEST(InitTestPolynomial, GateIdentityKnownCoefficients) {
  // g = sign (1 at 0) over the gate ring: 16776960 at 0, its negation everywhere else.
  const rlwe::Parameters p = mustParams(10, {GateQ}, true);
  const ring::Poly F =
      InitTestPolynomial(gID, rlwe::NewScale(static_cast<double>(GateQ) * 0.125), p.RingQ(), -1, 1);
  const std::vector<uint64_t> row = coefficients(p.RingQ(), F)[0];
  // 16776960 is round(GateQ / 8). Every other word is its negation, GateQ - 16776960.
  EXPECT_EQ(row[0], 16776960u);
  for (size_t j = 1; j < row.size(); ++j) ASSERT_EQ(row[j], 117438721u) << j;
}

// The roundings of the scaled samples are round to nearest's whatever mode the caller left.
TEST(InitTestPolynomial, SameWordsInEveryFloatingPointMode) {
  const rlwe::Parameters p = mustParams(10, {GateQ}, true);
  // Besides GateQ / 8, two scales whose products are not integers, so the rounding of the samples
  // matters.
  for (double scale : {static_cast<double>(GateQ) * 0.125, 1000.3, 0.7e6}) {
    const rlwe::Scale s = rlwe::NewScale(scale);
    fpenv::testing::ExpectModeIndependent("scale " + std::to_string(scale), [&] {
      const ring::Poly F = InitTestPolynomial([](double x) { return x / 3; }, s, p.RingQ(), -1, 1);
      return coefficients(p.RingQ(), F);
    });
  }
}

}  // namespace
}  // namespace lattice::blindrot
