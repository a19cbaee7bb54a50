/*
 * Checks the slice helpers: both rotations on worked examples and against the index definition for
 * every shift in a range, the panic text of a length mismatch, aliasing judged by where storage
 * ends, and distinctness of values.
 */
#include "lattice/utils/slices.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace lattice::utils {
namespace {

using V = std::vector<int>;

TEST(RotateSlice, Examples) {
  struct Case {
    V s;
    int64_t k;
    V want;
  };
  // Shifts reduce mod n toward the left: 7 and -10 reduce mod 5 to 2 and 0, and -1 becomes 4,
  // giving 5 1 2 3 4.
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, 2, {3, 4, 5, 1, 2}},
      {{1, 2, 3, 4, 5}, -1, {5, 1, 2, 3, 4}},
      {{1, 2, 3, 4, 5}, 7, {3, 4, 5, 1, 2}},
      {{1, 2, 3, 4, 5}, 0, {1, 2, 3, 4, 5}},
      {{1, 2, 3, 4, 5}, -10, {1, 2, 3, 4, 5}},
      {{1, 2, 3, 4, 5, 6}, 4, {5, 6, 1, 2, 3, 4}},  // gcd 2: two cycles of three
      {{1, 2, 3, 4, 5, 6}, 3, {4, 5, 6, 1, 2, 3}},  // gcd 3
      {{1}, 5, {1}},
      {{}, 3, {}},
  };
  for (const auto& c : cases) {
    // Prefilled with -1 so any slot the copy path misses shows as a mismatch.
    V out(c.s.size(), -1);
    RotateSliceAllocFree(c.s, c.k, out);
    EXPECT_EQ(out, c.want) << "alloc-free, k = " << c.k;
    V same = c.s;
    // Both arguments share a first element, so RotateSliceAllocFree takes its in-place branch.
    RotateSliceAllocFree(same, c.k, same);  // same storage: rotated in place
    EXPECT_EQ(same, c.want) << "into itself, k = " << c.k;
    V inPlace = c.s;
    RotateSliceInPlace(inPlace, c.k);
    EXPECT_EQ(inPlace, c.want) << "in place, k = " << c.k;
  }
}

TEST(RotateSlice, MatchesDefinitionForAllShifts) {
  for (size_t n = 1; n <= 12; ++n) {
    V s(n);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<int>(100 + i);
    for (int64_t k = -30; k <= 30; ++k) {
      V a = s, b(n);
      RotateSliceInPlace(a, k);
      RotateSliceAllocFree(std::span<const int>(s), k, std::span<int>(b));
      for (size_t j = 0; j < n; ++j) {
        // C++ % keeps the sign of j + k, so n is added and reduced again: n 5, j 0, k -7 gives -2,
        // then 3.
        const size_t from = static_cast<size_t>(((static_cast<int64_t>(j) + k) % int64_t(n) + int64_t(n)) % int64_t(n));
        ASSERT_EQ(a[j], s[from]) << "n " << n << " k " << k;
        ASSERT_EQ(b[j], s[from]) << "n " << n << " k " << k;
      }
    }
  }
  // Moves non-copyable-cheap elements too.
  std::vector<std::string> words = {"a", "b", "c", "d"};
  // A shift of 1 on four elements is one cycle (gcd 1), so each string is moved once.
  RotateSliceInPlace(words, 1);
  EXPECT_EQ(words, (std::vector<std::string>{"b", "c", "d", "a"}));
}

TEST(RotateSlice, LengthMismatchStops) {
  V s = {1, 2, 3}, out(2);
  try {
    RotateSliceAllocFree(s, 1, out);
    FAIL();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "cannot RotateSliceAllocFree: s and sout of different lengths");
  }
}

TEST(Alias, SharedStorage) {
  std::vector<uint64_t> a(8), b(8), empty;
  std::span<uint64_t> whole(a), tail = whole.subspan(3), head = whole.first(5);
  EXPECT_TRUE(Alias1D(a, a));
  EXPECT_TRUE(Alias1D(a, whole));
  EXPECT_TRUE(Alias1D(tail, a));
  // head shares a's storage but ends at a[5], and only end addresses are compared, so it is no
  // alias.
  EXPECT_FALSE(Alias1D(head, a));
  EXPECT_FALSE(Alias1D(a, b));
  // An empty sequence has no end address, so even an empty vector against itself is not an alias.
  EXPECT_FALSE(Alias1D(empty, empty));
  EXPECT_FALSE(Alias1D(whole.first(0), whole.first(0)));

  std::vector<std::vector<uint64_t>> m(3, std::vector<uint64_t>(4)), n = m;
  EXPECT_TRUE(Alias2D(m, m));
  EXPECT_TRUE(Alias2D(m, std::span<std::vector<uint64_t>>(m).subspan(1)));
  EXPECT_FALSE(Alias2D(m, n));  // equal rows, separate storage
}

TEST(AllDistinct, Sequences) {
  EXPECT_TRUE(AllDistinct(std::vector<uint64_t>{}));
  EXPECT_TRUE(AllDistinct(std::vector<uint64_t>{3, 1, 2}));
  EXPECT_FALSE(AllDistinct(std::vector<uint64_t>{3, 1, 2, 1}));
  EXPECT_FALSE(AllDistinct(std::array<int, 2>{7, 7}));
}

}  // namespace
}  // namespace lattice::utils
