/*
 * Checks Poly's byte form word by word against its layout, round trips through byte slices and
 * streams, the errors on cut or oversized input, and the row handling of Resize, Copy, CopyLvl and
 * Zero.
 */
#include "lattice/ring/poly.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "lattice/utils/buffer/buffer.h"

namespace lattice::ring {
namespace {

// Reads the little-endian u64 at word i of the bytes.
uint64_t word(const std::vector<uint8_t>& b, size_t i) {
  uint64_t w = 0;
  for (int k = 7; k >= 0; --k) w = (w << 8) | b[8 * i + k];
  return w;
}

// Each word encodes its row in bit 40 and up and its position in the low bits, so misplaced words
// do not compare equal.
Poly sample(int N, int level) {
  Poly p = NewPoly(N, level);
  for (int i = 0; i <= level; ++i)
    for (int j = 0; j < N; ++j) p.Coeffs[i][j] = (uint64_t(i) << 40) | (uint64_t(j) * 0x1234567ULL);
  return p;
}

TEST(Poly, ByteFormLayout) {
  Poly p = sample(8, 2);
  EXPECT_EQ(p.BinarySize(), 224);  // 8 + 3 * (8 + 64)
  auto bytes = p.MarshalBinary();
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), 224u);
  EXPECT_EQ(word(*bytes, 0), 3u);  // row count
  for (int i = 0; i < 3; ++i) {
    // Row i begins at word 1 + 9i: one length word followed by 8 coefficient words.
    EXPECT_EQ(word(*bytes, 1 + i * 9), 8u);  // row length
    for (int j = 0; j < 8; ++j) ASSERT_EQ(word(*bytes, 2 + i * 9 + j), p.Coeffs[i][j]);
  }
  EXPECT_EQ(NewPoly(1024, 0).BinarySize(), 8 + (8 + 8 * 1024));
  EXPECT_EQ(Poly().BinarySize(), 8);
}

TEST(Poly, RoundTrips) {
  Poly p = sample(16, 3);
  auto bytes = p.MarshalBinary();
  ASSERT_TRUE(bytes.has_value());
  Poly back;
  // UnmarshalBinary returns an Error that tests false on success.
  ASSERT_FALSE(back.UnmarshalBinary(*bytes));
  EXPECT_TRUE(back.Equal(p));

  // Reading into a polynomial of the same shape keeps its storage.
  Poly same = NewPoly(16, 3);
  const uint64_t* storage = same.Coeffs[2].data();
  ASSERT_FALSE(same.UnmarshalBinary(*bytes));
  // Reading into a polynomial of the same shape keeps the existing row buffer.
  EXPECT_EQ(same.Coeffs[2].data(), storage);
  EXPECT_TRUE(same.Equal(p));

  std::stringstream ss;
  IOResult w = p.WriteTo(ss);
  ASSERT_FALSE(w.err);
  EXPECT_EQ(w.n, p.BinarySize());
  Poly fromStream;
  IOResult r = fromStream.ReadFrom(ss);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.n, p.BinarySize());
  EXPECT_TRUE(fromStream.Equal(p));
}

TEST(Poly, TruncatedAndLyingInput) {
  Poly p = sample(8, 1);
  auto bytes = *p.MarshalBinary();
  // Cuts inside the row count, at the first row length, inside the words and one byte short of the
  // end each fail with root EOF.
  for (size_t cut : {size_t{0}, size_t{5}, size_t{8}, size_t{20}, bytes.size() - 1}) {
    Poly q;
    Error err = q.UnmarshalBinary(std::span<const uint8_t>(bytes.data(), cut));
    ASSERT_TRUE(err) << cut;
    EXPECT_EQ(err.Root(), "EOF") << cut << ": " << err.Message();
  }
  // A row count that the input cannot supply is refused without reserving storage.
  std::vector<uint8_t> lying(16, 0);
  lying[5] = 1;  // 2^40 rows
  Poly q;
  // A non-empty Error is returned for the oversized count.
  EXPECT_TRUE(q.UnmarshalBinary(lying));
}

TEST(Poly, ResizeCopyZero) {
  Poly p = sample(8, 1);
  Poly orig = p.CopyNew();
  // Growing from level 1 to level 3 appends two zero rows.
  p.Resize(3);
  ASSERT_EQ(p.Level(), 3);
  for (int i = 2; i <= 3; ++i)
    for (uint64_t x : p.Coeffs[i]) ASSERT_EQ(x, 0u);
  p.Resize(0);
  ASSERT_EQ(p.Level(), 0);
  EXPECT_EQ(p.Coeffs[0], orig.Coeffs[0]);
  // Growing again gives a fresh zero row, not the dropped values.
  p.Resize(1);
  EXPECT_EQ(p.Coeffs[1], std::vector<uint64_t>(8, 0));

  Poly dst = NewPoly(8, 0);
  // Copy grows dst from one row to two before copying.
  dst.Copy(orig);
  EXPECT_TRUE(dst.Equal(orig));
  dst.Coeffs[1][0] = 99;  // a deep copy
  EXPECT_NE(orig.Coeffs[1][0], 99u);

  Poly lvl = NewPoly(8, 1);
  // CopyLvl at level 0 leaves row 1 as it was.
  lvl.CopyLvl(0, orig);
  EXPECT_EQ(lvl.Coeffs[0], orig.Coeffs[0]);
  EXPECT_EQ(lvl.Coeffs[1], std::vector<uint64_t>(8, 0));

  Poly shorter = NewPoly(4, 1);
  shorter.Copy(orig);  // the shorter length of each pair of rows
  EXPECT_EQ(shorter.Coeffs[1], std::vector<uint64_t>(orig.Coeffs[1].begin(), orig.Coeffs[1].begin() + 4));

  Poly z = orig.CopyNew();
  z.Zero();
  EXPECT_TRUE(z.Equal(NewPoly(8, 1)));
  EXPECT_EQ(z.N(), 8);
  EXPECT_EQ(Poly().N(), 0);
  EXPECT_EQ(Poly().Level(), -1);
}

}  // namespace
}  // namespace lattice::ring
