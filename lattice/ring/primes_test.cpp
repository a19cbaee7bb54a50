/*
 * Checks the prime helpers against GMP's own Miller-Rabin test and against scans written out in
 * the tests. It covers fixed primality answers, the two candidate orders of the generator over
 * four sizes, the exhaustion and entry-state rules, and the primitive-root search with its factor
 * checks and its bound. The reference scans step by NthRoot from the same start points as
 * NewNTTFriendlyPrimesGenerator, so a change in start, step or side order shows up as a different
 * prime.
 */
#include "lattice/ring/primes.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lattice/ring/modular_reduction.h"

namespace lattice::ring {
namespace {

// An independent primality check (GMP's Miller-Rabin, 40 rounds).
bool gmpPrime(uint64_t x) {
  // One 8-byte word in native order gives the same integer IsPrime builds; GMP's 1 (probably
  // prime) and 2 (surely prime) both count as prime.
  mpz_class z;
  mpz_import(z.get_mpz_t(), 1, 1, sizeof(x), 0, 0, &x);
  return mpz_probab_prime_p(z.get_mpz_t(), 40) > 0;
}

TEST(IsPrime, KnownValues) {
  struct Case {
    uint64_t x;
    bool prime;
  };
  for (const Case& c : std::vector<Case>{{0, false},
                                        {1, false},
                                        {2, true},
                                        {97, true},
                                        {134215681, true},
                                        {134215680, false},
                                        {4097, false},  // 17 * 241
                                        {1152921504606584833ULL, true},
                                        {18446744073709551557ULL, true},  // 2^64 - 59
                                        {18446744073709551615ULL, false},
                                        {uint64_t{1} << 40, false}}) {
    EXPECT_EQ(IsPrime(c.x), c.prime) << c.x;
  }
}

struct GeneratorCase {
  uint64_t bits;
  uint64_t nthRoot;
};

class GeneratorTest : public ::testing::TestWithParam<GeneratorCase> {};

// Each call tests one candidate upwards (from 2^bits + 1), then one downwards (from
// 2^bits + 1 - NthRoot), and so on, returning the first prime; the next call starts
// upwards again. Primes thus come in scan order, not by distance from 2^bits.
TEST_P(GeneratorTest, AlternatingOrder) {
  const auto [bits, nthRoot] = GetParam();
  auto g = NewNTTFriendlyPrimesGenerator(bits, nthRoot);
  uint64_t up = (uint64_t{1} << bits) + 1;
  uint64_t down = up - nthRoot;
  for (int i = 0; i < 12; ++i) {
    uint64_t want = 0;
    // Same side order as NextAlternatingPrime: a prime found upwards breaks out before the
    // downward candidate is tested or moved, just as the generator returns without touching
    // PrevPrime. The reference checks no half-bit window and relies on the twelve primes lying
    // inside it.
    while (want == 0) {
      if (gmpPrime(up)) want = up;
      up += nthRoot;
      if (want != 0) break;
      if (gmpPrime(down)) want = down;
      down -= nthRoot;
    }
    auto p = g.NextAlternatingPrime();
    ASSERT_TRUE(p.has_value()) << p.error().Message();
    EXPECT_EQ(*p, want) << i;
    EXPECT_EQ(*p % nthRoot, 1u);
  }
}

TEST_P(GeneratorTest, Downstream) {
  const auto [bits, nthRoot] = GetParam();
  auto g = NewNTTFriendlyPrimesGenerator(bits, nthRoot);
  uint64_t c = (uint64_t{1} << bits) + 1 - nthRoot;
  for (int i = 0; i < 8; ++i) {
    while (!gmpPrime(c)) c -= nthRoot;
    auto p = g.NextDownstreamPrime();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, c);
    EXPECT_EQ(*p % nthRoot, 1u);
    c -= nthRoot;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, GeneratorTest,
                         ::testing::Values(GeneratorCase{27, 2048}, GeneratorCase{30, 1 << 12},
                                           GeneratorCase{55, 1 << 16}, GeneratorCase{60, 1 << 17}));

TEST(Generator, Exhaustion) {
  const std::string down =
      "cannot NextDownstreamPrime: prime list for downstream primes is exhausted (overlap with "
      "previous bit-size or prime < NthRoot";
  const std::string both =
      "cannot NextAlternatingPrime: prime list for both upstream and downstream primes is "
      "exhausted (overlap with previous/next bit-size or NthRoot > prime > 2^{64} ";
  // 2^12 + 1 = 17 * 241; the next candidates lie half a bit away or more.
  auto g = NewNTTFriendlyPrimesGenerator(12, 2048);
  EXPECT_EQ(g.NextPrime, 4097u);
  EXPECT_EQ(g.PrevPrime, 2049u);
  // Upwards, 4097 is composite and the next candidate, 6145, has log2 about 12.58, over half a
  // bit. Downwards, 2049 has log2 about 11.0007, almost a bit under. Both sides close without a
  // prime.
  auto a = g.NextAlternatingPrime();
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().Message(), both);
  // Left as on entry.
  EXPECT_EQ(g.NextPrime, 4097u);
  EXPECT_EQ(g.PrevPrime, 2049u);
  // In NextAlternatingPrime only found() writes the working copies back, so a failed call leaves
  // both flags as they were.
  EXPECT_TRUE(g.CheckNextPrime);
  EXPECT_TRUE(g.CheckPrevPrime);

  // NextDownstreamPrime works on the fields directly: it closes the downward side on 2049, and a
  // second call fails at once on the closed flag.
  auto d = g.NextDownstreamPrime();
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().Message(), down);
  EXPECT_FALSE(g.CheckPrevPrime);
  d = g.NextDownstreamPrime();
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().Message(), down);

  // NthRoot above 2^BitSize + 1: no downward candidate at all.
  auto h = NewNTTFriendlyPrimesGenerator(3, 16);
  // PrevPrime wraps below zero (9 - 16), but 16 > 9 leaves CheckPrevPrime false, so the wrapped
  // word is never scanned.
  EXPECT_FALSE(h.CheckPrevPrime);
  EXPECT_EQ(h.NextDownstreamPrime().error().Message(), down);

  // BitSize 64 reads 2^64 as 0.
  auto w = NewNTTFriendlyPrimesGenerator(64, 1 << 10);
  // 0 + 1 = 1, and NthRoot 1024 > 1 closes the downward side at once.
  EXPECT_EQ(w.NextPrime, 1u);
  EXPECT_FALSE(w.CheckPrevPrime);
}

// Alternating until the upward side runs out keeps returning downward primes.
TEST(Generator, AlternatingAfterUpwardExhaustion) {
  auto g = NewNTTFriendlyPrimesGenerator(20, 1 << 10);
  std::vector<uint64_t> got;
  for (;;) {
    auto p = g.NextAlternatingPrime();
    if (!p) break;
    ASSERT_TRUE(gmpPrime(*p));
    ASSERT_EQ(*p % (1 << 10), 1u);
    ASSERT_LT(std::fabs(std::log2(double(*p)) - 20), 0.5);
    got.push_back(*p);
  }
  // Every NTT-friendly prime within half a bit of 2^20, each once.
  size_t count = 0;
  // Every c is 1 mod 1024, the class the generator walks both ways from 2^20 + 1; stopping at 2^21
  // covers the whole upper half-bit.
  for (uint64_t c = 1; c < (uint64_t{1} << 21); c += 1 << 10) {
    if (std::fabs(std::log2(double(c)) - 20) < 0.5 && gmpPrime(c)) ++count;
  }
  EXPECT_EQ(got.size(), count);
}

TEST(PrimitiveRoot, KnownValues) {
  {
    auto [g, f, err] = PrimitiveRoot(97, std::nullopt);
    EXPECT_FALSE(err);
    EXPECT_EQ(g, 5u);  // 3 and 4 have order 48 and 24
    // 96 = 2^5 * 3 gives each distinct prime once, in ascending order.
    EXPECT_EQ(f, (std::vector<uint64_t>{2, 3}));
  }
  {
    auto [g, f, err] = PrimitiveRoot(134215681, std::nullopt);
    EXPECT_FALSE(err);
    EXPECT_EQ(g, 7u);
    EXPECT_EQ(f, (std::vector<uint64_t>{2, 3, 5, 17, 257}));
  }
}

TEST(PrimitiveRoot, HasFullOrder) {
  for (uint64_t q : {uint64_t{1073479681}, uint64_t{1152921504606584833ULL},
                     uint64_t{2305843009211662337ULL}}) {
    auto [g, f, err] = PrimitiveRoot(q, std::nullopt);
    ASSERT_FALSE(err);
    // The factors are exactly the distinct primes of q - 1.
    uint64_t m = q - 1;
    for (uint64_t p : f) {
      ASSERT_TRUE(gmpPrime(p));
      ASSERT_EQ(m % p, 0u);
      while (m % p == 0) m /= p;
    }
    EXPECT_EQ(m, 1u);
    // Any g prime to q passes this check; the checks on each (q - 1) / p below are what prove full
    // order.
    EXPECT_EQ(ModExp(g, q - 1, q), 1u);
    for (uint64_t p : f) EXPECT_NE(ModExp(g, (q - 1) / p, q), 1u) << q << " " << p;
    // No smaller candidate from 3 on generates the group.
    for (uint64_t h = 3; h < g; ++h) {
      // The search starts at 3, so 2 is never returned even where it would generate.
      bool gen = true;
      for (uint64_t p : f) gen = gen && ModExp(h, (q - 1) / p, q) != 1;
      EXPECT_FALSE(gen) << h;
    }
  }
}

TEST(PrimitiveRoot, GivenFactors) {
  // Factors come back in the given descending order, and the root is still 7 because the test over
  // the factors does not depend on their order.
  auto [g, f, err] = PrimitiveRoot(134215681, std::vector<uint64_t>{257, 17, 5, 3, 2});
  EXPECT_FALSE(err);
  EXPECT_EQ(g, 7u);
  EXPECT_EQ(f, (std::vector<uint64_t>{257, 17, 5, 3, 2}));

  auto [g2, f2, err2] = PrimitiveRoot(134215681, std::vector<uint64_t>{2, 3, 5, 17});
  // Dividing out 2, 3, 5 and 17 leaves 257, so CheckFactors fails before any candidate is tried,
  // and g is 0.
  EXPECT_EQ(g2, 0u);
  EXPECT_EQ(err2.Message(), "incomplete factor list");
}

// q = 66271 * 132541 * 198811 is a Carmichael number: every g prime to q has
// g^((q - 1) / 5641) = 1, and the least g that is not is 66271, beyond the bound.
TEST(PrimitiveRoot, SearchIsBounded) {
  const uint64_t q = 1746281192537521;
  const std::vector<uint64_t> factors = {2, 3, 5, 47, 151, 1289, 5641};
  ASSERT_FALSE(CheckFactors(q - 1, factors));
  ASSERT_GT(66271u, 3 + kMaxPrimitiveRootCandidates);
  auto [g, f, err] = PrimitiveRoot(q, factors);
  EXPECT_EQ(g, 0u);
  EXPECT_EQ(f, factors);
  EXPECT_EQ(err.Message(), "no primitive root among the first 65536 candidates");
}

TEST(CheckFactors, Errors) {
  EXPECT_FALSE(CheckFactors(134215680, {2, 3, 5, 17, 257}));
  EXPECT_EQ(CheckFactors(134215680, {2, 15, 17, 257}).Message(), "composite factor");
  EXPECT_EQ(CheckFactors(134215680, {2, 3, 5, 17}).Message(), "incomplete factor list");
  EXPECT_EQ(CheckFactors(134215680, {}).Message(), "incomplete factor list");
  // Primality is tested first, so 0 never reaches whole % f as a divisor.
  EXPECT_EQ(CheckFactors(12, {0}).Message(), "composite factor");
  EXPECT_FALSE(CheckFactors(1, {}));
  // Each factor divides m; one given twice still does.
  EXPECT_FALSE(CheckFactors(134215680, {2, 2, 3, 5, 17, 257, 3}));
  // 2 reduces m to 1, yet 3 is still checked against the kept whole, 2.
  EXPECT_EQ(CheckFactors(2, {2, 3}).Message(), "factor 3 does not divide 2");
  EXPECT_EQ(CheckFactors(134215680, {2, 3, 5, 17, 257, 7}).Message(), "factor 7 does not divide 134215680");
  EXPECT_EQ(CheckFactors(0, {2}).Message(), "incomplete factor list");

  EXPECT_FALSE(CheckPrimitiveRoot(7, 134215681, {2, 3, 5, 17, 257}));
  // 3^48 = 1 mod 97, so the factor 2 rejects it.
  EXPECT_EQ(CheckPrimitiveRoot(3, 97, {2, 3}).Message(), "invalid primitive root");
  // 96 / 2^5 leaves 3, so the factor check fails before any power of 5 is taken.
  EXPECT_EQ(CheckPrimitiveRoot(5, 97, {2}).Message(), "incomplete factor list");
}

}  // namespace
}  // namespace lattice::ring
