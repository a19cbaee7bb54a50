// The integer circuits over clear bits: every operation against integer arithmetic at
// 4, 8 and 32 bits, the bootstrap count of each, and how gate errors come back.
#include "fhe/uint_circuits.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace fhe::circuits {
namespace {

using lattice::Errorf;

// Clear bits; counts bootstrapping gates and can be told to fail at gate number failAt.
struct ClearGates {
  struct Bit {
    bool v = false;
    int id = 0;  // which gate made it (0: an input or a free gate)
  };
  int count = 0;
  int failAt = -1;

  Result<Bit> gate(bool v) {
    if (count++ == failAt) return Unexpected(Errorf("gate %d failed", failAt));
    return Bit{v, count};
  }
  Result<Bit> AND(const Bit& a, const Bit& b) { return gate(a.v && b.v); }
  Result<Bit> OR(const Bit& a, const Bit& b) { return gate(a.v || b.v); }
  Result<Bit> XOR(const Bit& a, const Bit& b) { return gate(a.v != b.v); }
  Result<Bit> XNOR(const Bit& a, const Bit& b) { return gate(a.v == b.v); }
  Bit NOT(const Bit& a) { return Bit{!a.v, 0}; }
  Bit Trivial(bool v) { return Bit{v, 0}; }
};

using B = ClearGates::Bit;

std::vector<B> bitsOf(uint64_t v, int n) {
  std::vector<B> out;
  for (int i = 0; i < n; ++i) out.push_back(B{i < 64 && ((v >> i) & 1) != 0, -1 - i});
  return out;
}

uint64_t valueOf(const std::vector<B>& bits) {
  uint64_t v = 0;
  for (size_t i = 0; i < bits.size() && i < 64; ++i) v |= uint64_t{bits[i].v} << i;
  return v;
}

uint64_t mask(int n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

TEST(UintCircuits, MatchIntegerArithmetic) {
  std::mt19937_64 rng(7);
  for (int n : {4, 8, 32}) {
    std::vector<std::pair<uint64_t, uint64_t>> operands = {{0, 0}, {mask(n), 1}, {0, 1}, {mask(n), mask(n)}};
    for (int i = 0; i < 200; ++i) operands.emplace_back(rng() & mask(n), rng() & mask(n));
    for (int i = 0; i < 20; ++i) {
      uint64_t x = rng() & mask(n);
      operands.emplace_back(x, x);
    }
    for (auto [x, y] : operands) {
      ClearGates g;
      auto a = bitsOf(x, n), b = bitsOf(y, n);
      SCOPED_TRACE(testing::Message() << n << " bits, " << x << ", " << y);
      EXPECT_EQ(valueOf(Add(g, std::span<const B>(a), std::span<const B>(b)).value()), (x + y) & mask(n));
      auto nb = Not(g, std::span<const B>(b));
      auto diff = Add(g, std::span<const B>(a), std::span<const B>(nb)).value();
      EXPECT_EQ(valueOf(ScalarAdd(g, std::span<const B>(diff), 1).value()), (x - y) & mask(n));
      EXPECT_EQ(valueOf(ScalarAdd(g, std::span<const B>(a), y).value()), (x + y) & mask(n));
      EXPECT_EQ(Eq(g, std::span<const B>(a), std::span<const B>(b)).value().v, x == y);
      EXPECT_EQ(Lt(g, std::span<const B>(a), std::span<const B>(b)).value().v, x < y);
    }
  }
}

TEST(UintCircuits, BootstrapCounts) {
  struct Case {
    int n, add, sub, eq, lt;
  };
  for (const Case& c : {Case{8, 37, 51, 15, 37}, Case{32, 157, 219, 63, 157}, Case{1, 2, 2, 1, 2}}) {
    auto a = bitsOf(0x5A5A5A5A, c.n), b = bitsOf(0x3C3C3C3C, c.n);
    ClearGates g;
    ASSERT_TRUE(Add(g, std::span<const B>(a), std::span<const B>(b)));
    EXPECT_EQ(g.count, c.add) << c.n;
    g.count = 0;
    auto nb = Not(g, std::span<const B>(b));
    ASSERT_TRUE(ScalarAdd(g, std::span<const B>(Add(g, std::span<const B>(a), std::span<const B>(nb)).value()), 1));
    EXPECT_EQ(g.count, c.sub) << c.n;
    g.count = 0;
    ASSERT_TRUE(Eq(g, std::span<const B>(a), std::span<const B>(b)));
    EXPECT_EQ(g.count, c.eq) << c.n;
    g.count = 0;
    ASSERT_TRUE(Lt(g, std::span<const B>(a), std::span<const B>(b)));
    EXPECT_EQ(g.count, c.lt) << c.n;
  }
}

TEST(UintCircuits, ScalarAddCostAndSharing) {
  auto a = bitsOf(0xB, 8);
  ClearGates g;
  // c = 0b101: bit 0 is free, bit 2 costs 3, the other six 2 each.
  auto r = ScalarAdd(g, std::span<const B>(a), 5).value();
  EXPECT_EQ(g.count, 3 + 6 * 2);
  EXPECT_EQ(valueOf(r), 0x10u);
  // An even c keeps bit 0 itself: the same object, not a gate's output.
  g.count = 0;
  auto same = ScalarAdd(g, std::span<const B>(a), 0).value();
  EXPECT_EQ(same[0].id, a[0].id);
  EXPECT_EQ(valueOf(same), 0xBu);
  EXPECT_EQ(g.count, 2 * 7);
  // Bits of c from 64 up do not exist: a 128-bit operand adds c's low word only.
  auto wide = bitsOf(~uint64_t{0}, 128);
  g.count = 0;
  auto w = ScalarAdd(g, std::span<const B>(wide), 1).value();
  EXPECT_EQ(valueOf(w), 0u);
  EXPECT_TRUE(w[64].v);  // the carry reached bit 64
  EXPECT_FALSE(w[65].v);
}

TEST(UintCircuits, GateErrorsNameTheirStep) {
  auto a = bitsOf(3, 4), b = bitsOf(5, 4);
  struct Case {
    int failAt;
    const char* want;
  };
  // Add: bit 0 takes gates 0 (xor) and 1 (and); each full adder then five.
  const Case adds[] = {
      {0, "bit 0: gate 0 failed"},
      {1, "bit 0: gate 1 failed"},
      {2, "bit 1: xor(a,b): gate 2 failed"},
      {3, "bit 1: xor(axorb,cin): gate 3 failed"},
      {4, "bit 1: and(a,b): gate 4 failed"},
      {5, "bit 1: and(cin,axorb): gate 5 failed"},
      {6, "bit 1: or: gate 6 failed"},
      {16, "bit 3: or: gate 16 failed"},
  };
  for (const Case& c : adds) {
    ClearGates g;
    g.failAt = c.failAt;
    auto r = Add(g, std::span<const B>(a), std::span<const B>(b));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // ScalarAdd with c = 2: bit 1 is a set bit (three gates), bit 2 a half adder.
  const Case scalars[] = {
      {0, "bit 1 xor: gate 0 failed"},
      {1, "bit 1 and: gate 1 failed"},
      {2, "bit 1 or: gate 2 failed"},
      {3, "bit 2: gate 3 failed"},
  };
  for (const Case& c : scalars) {
    ClearGates g;
    g.failAt = c.failAt;
    auto r = ScalarAdd(g, std::span<const B>(a), 2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
  }
  ClearGates g;
  g.failAt = 4;
  EXPECT_EQ(Lt(g, std::span<const B>(a), std::span<const B>(b)).error().Message(), "gate 4 failed");
  g = ClearGates{};
  g.failAt = 2;
  EXPECT_EQ(Eq(g, std::span<const B>(a), std::span<const B>(b)).error().Message(), "gate 2 failed");
}

}  // namespace
}  // namespace fhe::circuits
