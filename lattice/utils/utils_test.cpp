/*
 * Tests the shared helpers: BitReverse64 against fixed cases and a bit-by-bit reference, GCD with
 * zeros and powers of two, Min and Max, IsNil across pointer, handle, callable, optional, any and
 * span kinds, and the keys of ordered and unordered maps.
 */
#include "lattice/utils/utils.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_map>

namespace lattice::utils {
namespace {

TEST(BitReverse64, LowBitsReversed) {
  struct Case {
    uint64_t index, bits, want;
  };
  // Only the low bits count is reversed: 0b1011 over 4 bits gives 0b1101, and with 0 bits the
  // result is 0.
  const Case cases[] = {
      {0b0001, 4, 0b1000}, {0b0110, 4, 0b0110}, {0b1011, 4, 0b1101}, {1, 1, 1},
      {1, 64, uint64_t(1) << 63}, {0x8000000000000000ULL, 64, 1}, {5, 0, 0},
      {0xFFF0, 4, 0},  // bits above bitLen are dropped
      {0x0123456789ABCDEFULL, 64, 0xF7B3D591E6A2C480ULL},
  };
  for (const auto& c : cases) EXPECT_EQ(BitReverse64(c.index, c.bits), c.want) << c.index << "/" << c.bits;
  // Against the bit-by-bit definition.
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  // x takes a fixed multiply-add step per width, so each b from 1 to 64 sees a different input.
  // The reference moves bit i to position b-1-i.
  for (uint64_t b = 1; b <= 64; ++b, x = x * 6364136223846793005ULL + 1442695040888963407ULL) {
    uint64_t want = 0;
    for (uint64_t i = 0; i < b; ++i) want |= ((x >> i) & 1) << (b - 1 - i);
    EXPECT_EQ(BitReverse64(x, b), want) << b;
  }
  // This runs at compile time: 1 over 3 bits becomes 0b100.
  static_assert(BitReverse64(1, 3) == 4);
}

TEST(Integers, GCDMinMax) {
  EXPECT_EQ(GCD<uint64_t>(12, 18), 6u);
  EXPECT_EQ(GCD<uint64_t>(18, 12), 6u);
  EXPECT_EQ(GCD<uint64_t>(17, 5), 1u);
  EXPECT_EQ(GCD<uint64_t>(0, 9), 9u);
  EXPECT_EQ(GCD<uint64_t>(9, 0), 9u);
  // GCD of two zeros is 0, and a zero paired with n gives n.
  EXPECT_EQ(GCD<uint64_t>(0, 0), 0u);
  // 2^63 and 3·2^40 share only the factor 2^40.
  EXPECT_EQ(GCD<uint64_t>(uint64_t(1) << 63, uint64_t(3) << 40), uint64_t(1) << 40);
  EXPECT_EQ(Min(3, -2), -2);
  EXPECT_EQ(Max(3, -2), 3);
  EXPECT_EQ(Min<uint64_t>(5, 5), 5u);
}

TEST(IsNil, NullableKinds) {
  int v = 1;
  int* none = nullptr;
  EXPECT_TRUE(IsNil(nullptr));
  EXPECT_TRUE(IsNil(none));
  EXPECT_FALSE(IsNil(&v));
  EXPECT_TRUE(IsNil(std::shared_ptr<int>()));
  EXPECT_FALSE(IsNil(std::make_shared<int>(1)));
  EXPECT_TRUE(IsNil(std::unique_ptr<int>()));
  EXPECT_TRUE(IsNil(std::function<void()>()));
  EXPECT_FALSE(IsNil(std::function<void()>([] {})));
  EXPECT_TRUE(IsNil(std::optional<int>()));
  EXPECT_FALSE(IsNil(std::optional<int>(0)));
  EXPECT_TRUE(IsNil(std::any()));
  EXPECT_TRUE(IsNil(std::span<int>()));
  // An abstract handle holding a null pointer of a derived kind is nil too.
  struct Base {
    virtual ~Base() = default;
  };
  struct Derived : Base {};
  // An empty shared_ptr<Derived> converted to shared_ptr<Base> must still count as nil.
  std::shared_ptr<Base> b = std::shared_ptr<Derived>();
  EXPECT_TRUE(IsNil(b));
}

TEST(Maps, Keys) {
  std::map<uint64_t, int> m = {{9, 0}, {2, 0}, {5, 0}};
  EXPECT_EQ(GetSortedKeys(m), (std::vector<uint64_t>{2, 5, 9}));
  std::unordered_map<int, std::string> u = {{30, "a"}, {-1, "b"}, {7, "c"}, {12, "d"}};
  // Keys come back in numeric order, with negatives first, even from an unordered map.
  EXPECT_EQ(GetSortedKeys(u), (std::vector<int>{-1, 7, 12, 30}));
  // GetKeys gives no order, so the keys are sorted before comparing.
  auto keys = GetKeys(u);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, GetSortedKeys(u));
  EXPECT_TRUE(GetSortedKeys(std::map<int, int>()).empty());
}

}  // namespace
}  // namespace lattice::utils
