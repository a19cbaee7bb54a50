/*
 * Checks each reduction against 128-bit division for several odd primes: the constants, Montgomery
 * and Barrett products over random and edge words, their lazy ranges, exponentiation and Fermat
 * inverses. A separate test covers powers of two, where the Montgomery constant is 0.
 */
#include "lattice/ring/modular_reduction.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace lattice::ring {
namespace {

using u128 = unsigned __int128;

uint64_t mulMod(uint64_t a, uint64_t b, uint64_t q) { return static_cast<uint64_t>(u128(a) * b % q); }

// a * 2^-64 mod q from the definition: the inverse of 2^64 by Fermat (q prime).
uint64_t powMod(uint64_t x, uint64_t e, uint64_t q) {
  // 1 % q keeps e = 0 correct for q = 1, where the result must be 0.
  uint64_t r = 1 % q;
  x %= q;
  while (e) {
    if (e & 1) r = mulMod(r, x, q);
    x = mulMod(x, x, q);
    e >>= 1;
  }
  return r;
}

// R = 2^64 mod q, the Montgomery radix reduced.
uint64_t r64(uint64_t q) { return static_cast<uint64_t>((u128(1) << 64) % q); }

// Odd primes from tiny to just below 2^62; 134215681 is the gate-level modulus.
const std::vector<uint64_t> kPrimes = {3,          97,          65537,         134215681,
                                       1073479681, 0xffffffffffc0001ULL /* 2^60 - 2^18 + 1 */,
                                       4611686018427387847ULL /* 2^62 - 57 */};

class ModularReductionTest : public ::testing::TestWithParam<uint64_t> {
 protected:
  void SetUp() override {
    q = GetParam();
    bred = GenBRedConstant(q);
    mred = GenMRedConstant(q);
    // R^(q-2) is R^-1 mod q by Fermat for prime q, so the references need no Montgomery code.
    rInv = powMod(r64(q), q - 2, q);
  }
  // Random words, plus the edges: 0, 1, q - 1, q, 2q - 1, 2q, and the top of the word.
  std::vector<uint64_t> inputs(std::mt19937_64& rng, uint64_t bound) const {
    std::vector<uint64_t> v = {0, 1, q - 1, q};
    for (uint64_t x : {2 * q - 1, 2 * q, 4 * q - 1, ~uint64_t{0}, ~uint64_t{0} - 1}) {
      // A bound of 0 means any word; otherwise edge values at or above bound are dropped, though q
      // - 1 and q are always kept.
      if (x < bound || bound == 0) v.push_back(x);
    }
    for (int i = 0; i < 200; ++i) {
      uint64_t x = rng();
      v.push_back(bound == 0 ? x : x % bound);
    }
    return v;
  }
  uint64_t q = 0;
  BarrettConstant bred{};
  uint64_t mred = 0;
  uint64_t rInv = 0;
};

TEST_P(ModularReductionTest, Constants) {
  // mred must invert q exactly in wrapping 64-bit arithmetic.
  EXPECT_EQ(q * mred, 1u);
  EXPECT_EQ(bred[0], ~uint64_t{0} / q);  // floor(2^64 / q) for q not a power of two
  const u128 full = ~u128{0} / q;        // floor(2^128 / q), same reason
  EXPECT_EQ(bred[0], static_cast<uint64_t>(full >> 64));
  EXPECT_EQ(bred[1], static_cast<uint64_t>(full));
}

TEST_P(ModularReductionTest, MontgomeryAgainstReference) {
  std::mt19937_64 rng(q);
  const uint64_t r = r64(q);
  for (uint64_t x : inputs(rng, 0)) {
    for (uint64_t y : inputs(rng, q)) {
      // One operand below q, the other any word.
      const uint64_t want = mulMod(mulMod(x % q, y, q), rInv, q);
      ASSERT_EQ(MRed(x, y, q, mred), want) << x << " " << y;
      const uint64_t lazy = MRedLazy(x, y, q, mred);
      ASSERT_GE(lazy, 1u);
      ASSERT_LE(lazy, 2 * q - 1);
      ASSERT_EQ(lazy % q, want);
    }
    ASSERT_EQ(MForm(x, q, bred), mulMod(x % q, r, q)) << x;
    const uint64_t mf = MFormLazy(x, q, bred);
    ASSERT_LT(mf, 2 * q);
    ASSERT_EQ(mf % q, mulMod(x % q, r, q));
    ASSERT_EQ(IMForm(x, q, mred), mulMod(x % q, rInv, q)) << x;
    // IMForm undoes MForm on any word, giving x mod q.
    ASSERT_EQ(IMForm(MForm(x, q, bred), q, mred), x % q);
  }
}

TEST_P(ModularReductionTest, BarrettAgainstReference) {
  std::mt19937_64 rng(q + 1);
  const auto xs = inputs(rng, 0);
  for (uint64_t x : xs) {
    // Both operands range over all words, including ones far above q, since Barrett accepts any
    // 64-bit pair.
    for (uint64_t y : xs) {
      const uint64_t want = static_cast<uint64_t>(u128(x) * y % q);
      ASSERT_EQ(BRed(x, y, q, bred), want) << x << " " << y;
      const uint64_t lazy = BRedLazy(x, y, q, bred);
      ASSERT_LT(lazy, 2 * q);
      ASSERT_EQ(lazy % q, want);
    }
    ASSERT_EQ(BRedAdd(x, q, bred), x % q);
    const uint64_t lazy = BRedAddLazy(x, q, bred);
    ASSERT_LT(lazy, 2 * q);
    ASSERT_EQ(lazy % q, x % q);
  }
}

TEST_P(ModularReductionTest, Edges) {
  EXPECT_EQ(MForm(0, q, bred), 0u);
  EXPECT_EQ(MForm(q, q, bred), 0u);
  EXPECT_EQ(MRed(0, q - 1, q, mred), 0u);
  EXPECT_EQ(MRedLazy(0, q - 1, q, mred), q);
  // (q - 1)^2 = (-1)^2 = 1 mod q.
  EXPECT_EQ(BRed(q - 1, q - 1, q, bred), 1u);
  EXPECT_EQ(CRed(q, q), 0u);
  EXPECT_EQ(CRed(2 * q - 1, q), q - 1);
  EXPECT_EQ(CRed(q - 1, q), q - 1);
}

TEST_P(ModularReductionTest, Exponentiation) {
  std::mt19937_64 rng(q + 2);
  for (int i = 0; i < 50; ++i) {
    const uint64_t x = rng();
    // Shifting by i % 64 spreads exponents from full words down to small ones.
    const uint64_t e = rng() >> (i % 64);
    ASSERT_EQ(ModExp(x, e, q), powMod(x, e, q));
  }
  EXPECT_EQ(ModExp(12345, 0, q), 1u);
  for (uint64_t a : {uint64_t{1}, uint64_t{2}, q - 1, rng() % (q - 1) + 1}) {
    const uint64_t am = MForm(a, q, bred);
    // q - 2 fits int64_t since q < 2^63; the result is the Montgomery form of a^-1.
    const uint64_t inv = ModexpMontgomery(am, static_cast<int64_t>(q - 2), q, mred, bred);
    EXPECT_EQ(inv, MForm(powMod(a, q - 2, q), q, bred)) << a;
    // A Montgomery product of a^-1 in Montgomery form and plain a is the plain 1.
    EXPECT_EQ(MRed(inv, a, q, mred), 1u);
  }
  const uint64_t one = MForm(1, q, bred);
  EXPECT_EQ(ModexpMontgomery(MForm(5, q, bred), 0, q, mred, bred), one);
  // Negative exponents skip the loop and return the Montgomery form of 1.
  EXPECT_EQ(ModexpMontgomery(MForm(5, q, bred), -3, q, mred, bred), one);
}

INSTANTIATE_TEST_SUITE_P(Primes, ModularReductionTest, ::testing::ValuesIn(kPrimes));

TEST(ModularReduction, PowersOfTwo) {
  // k = 0 covers q = 1.
  for (int k = 0; k < 64; ++k) EXPECT_EQ(GenMRedConstant(uint64_t{1} << k), 0u) << k;
  EXPECT_EQ(GenMRedConstant(0), 0u);
  // floor(2^128 / 2^k) = 2^(128-k).
  EXPECT_EQ(GenBRedConstant(uint64_t{1} << 4), (BarrettConstant{uint64_t{1} << 60, 0}));
  // 2^128 / 2^63 = 2^65, whose high word is 2.
  EXPECT_EQ(GenBRedConstant(uint64_t{1} << 63), (BarrettConstant{2, 0}));
  // ModExp with a power-of-two modulus (Galois elements modulo NthRoot).
  for (int k : {4, 11, 17}) {
    const uint64_t p = uint64_t{1} << k;
    uint64_t want = 1;
    for (uint64_t e = 0; e < 100; ++e) {
      ASSERT_EQ(ModExp(5, e, p), want);
      ASSERT_EQ(ModExpPow2(5, e, p), want);
      // Reference by repeated multiplication, exact since want * 5 stays far below 2^64.
      want = want * 5 % p;
    }
  }
  EXPECT_EQ(ModExpPow2(3, 0, 16), 1u);
  // An exponent above 2^32 checks the wrapping path against Barrett ModExp at a large power-of-two
  // modulus.
  EXPECT_EQ(ModExpPow2(7, (uint64_t{1} << 40) + 3, uint64_t{1} << 20),
            ModExp(7, (uint64_t{1} << 40) + 3, uint64_t{1} << 20));
}

}  // namespace
}  // namespace lattice::ring
