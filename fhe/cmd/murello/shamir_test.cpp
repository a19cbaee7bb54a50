#include "fhe/cmd/murello/shamir.h"

#include <set>

#include <gtest/gtest.h>

namespace murello {
namespace {

std::vector<uint8_t> secret20() {
  std::string s = "demo-master-secret!!";
  return {s.begin(), s.end()};
}

TEST(ShamirTest, FieldArithmetic) {
  // Known products in the AES field.
  EXPECT_EQ(gfMul(0x57, 0x83), 0xc1);
  EXPECT_EQ(gfMul(0x57, 0x13), 0xfe);
  EXPECT_EQ(gfInv(0), 0);
  for (int a = 1; a < 256; ++a) EXPECT_EQ(gfMul(uint8_t(a), gfInv(uint8_t(a))), 1) << a;
}

TEST(ShamirTest, LayoutAndEveryThreeOfFive) {
  auto secret = secret20();
  auto shares = shamirSplit(secret, 5, 3);
  ASSERT_TRUE(shares);
  ASSERT_EQ(shares->size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    ASSERT_EQ((*shares)[i].size(), 21u);
    EXPECT_EQ((*shares)[i][0], i + 1);
    EXPECT_NE(std::vector<uint8_t>((*shares)[i].begin() + 1, (*shares)[i].end()), secret);
  }
  int sets = 0;
  for (size_t a = 0; a < 5; ++a)
    for (size_t b = a + 1; b < 5; ++b)
      for (size_t c = b + 1; c < 5; ++c) {
        std::vector<Share> pick{(*shares)[c], (*shares)[a], (*shares)[b]};  // any order
        auto got = shamirCombine(pick);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, secret) << a << b << c;
        ++sets;
      }
  EXPECT_EQ(sets, 10);
  // Four and five shares give it too.
  EXPECT_EQ(*shamirCombine(std::span<const Share>(shares->data(), 4)), secret);
  EXPECT_EQ(*shamirCombine(*shares), secret);
}

TEST(ShamirTest, TwoSharesDoNotDetermineTheSecret) {
  // With a degree-2 polynomial per byte, the line through two shares meets x = 0 at the
  // secret only by chance (1 in 256); a split that leaked the secret to two holders, or
  // ignored it, would hit always or never. And two shares of different secrets look alike.
  const std::vector<uint8_t> zeros(20, 0), ones(20, 0xff);
  int hits = 0, total = 0;
  std::set<int> seenZero, seenOnes;
  for (int round = 0; round < 200; ++round) {
    for (const auto* secret : {&zeros, &ones}) {
      auto shares = shamirSplit(*secret, 5, 3);
      ASSERT_TRUE(shares);
      std::vector<Share> two{(*shares)[1], (*shares)[3]};
      auto line = shamirCombine(two);
      for (size_t j = 0; j < 20; ++j) {
        hits += (*line)[j] == (*secret)[j];
        ++total;
        int pair = (two[0][j + 1] << 8) | two[1][j + 1];
        (secret == &zeros ? seenZero : seenOnes).insert(pair);
      }
    }
  }
  EXPECT_GT(hits, 0);
  EXPECT_LT(hits, total / 50);  // expected total / 256
  // 4000 draws of 65536 equally likely pairs: nearly all distinct for either secret.
  EXPECT_GT(seenZero.size(), 3800u);
  EXPECT_GT(seenOnes.size(), 3800u);
}

TEST(ShamirTest, Bounds) {
  auto secret = secret20();
  struct Case {
    int n, t;
    bool ok;
  };
  const Case cases[] = {{5, 3, true}, {1, 1, true}, {255, 2, true}, {5, 6, false},
                        {5, 0, false}, {0, 0, false}, {256, 3, false}};
  for (const auto& c : cases) EXPECT_EQ(shamirSplit(secret, c.n, c.t).has_value(), c.ok) << c.n << "/" << c.t;
  // Threshold 1: every share is the secret itself.
  auto one = shamirSplit(secret, 3, 1);
  EXPECT_EQ(std::vector<uint8_t>((*one)[2].begin() + 1, (*one)[2].end()), secret);

  auto shares = *shamirSplit(secret, 5, 3);
  std::vector<Share> repeated{shares[0], shares[0], shares[1]};
  EXPECT_FALSE(shamirCombine(repeated));
  std::vector<Share> uneven{shares[0], Share(shares[1].begin(), shares[1].end() - 1), shares[2]};
  EXPECT_FALSE(shamirCombine(uneven));
}

}  // namespace
}  // namespace murello
