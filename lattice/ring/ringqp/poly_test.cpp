/*
 * Tests the pair polynomial's byte form and copies. It checks round trips for every mix of absent
 * parts, through both marshal/unmarshal and streams. It checks EOF on truncated input and refusal
 * of an impossible row count. It also checks how CopyLvl, Copy, CopyNew and Resize treat levels
 * and storage.
 */
#include "lattice/ring/ringqp/poly.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "lattice/ring/ringqp/ringqp_test_fixture.h"
#include "lattice/utils/buffer/buffer.h"

namespace lattice::ringqp {
namespace {

using testing::Fill;
using testing::kN;

// Reads a little-endian u64 at byte offset at: byte at+7 is shifted in first, so byte at ends
// lowest; bytes 3,0,0,0,0,0,0,0 give 3.
uint64_t word(std::span<const uint8_t> b, size_t at) {
  uint64_t w = 0;
  for (int k = 7; k >= 0; --k) w = (w << 8) | b[at + k];
  return w;
}

// The byte form read back equal, with either side absent, through a Buffer and through a
// plain stream; the layout is the Q matrix followed by the P matrix.
TEST(PolyBytes, RoundTripsWithAbsentSides) {
  struct Case {
    const char* name;
    int levelQ, levelP;
  };
  const Case cases[] = {{"both", 2, 1}, {"no P", 1, -1}, {"no Q", -1, 0}, {"neither", -1, -1}};
  for (const Case& c : cases) {
    Poly p = NewPoly(kN, c.levelQ, c.levelP);
    Fill(p.Q, 1);
    Fill(p.P, 7);
    // Each part costs 8 bytes for its row count, plus per row 8 length bytes and 8 bytes per word.
    // For "both" with kN 16 this is 8 + 3·136 + 8 + 2·136 = 696.
    const int64_t want = 8 + (c.levelQ + 1) * (8 + 8 * kN) + 8 + (c.levelP + 1) * (8 + 8 * kN);
    EXPECT_EQ(p.BinarySize(), want) << c.name;

    auto bytes = p.MarshalBinary();
    ASSERT_TRUE(bytes.has_value()) << c.name;
    ASSERT_EQ(static_cast<int64_t>(bytes->size()), want) << c.name;
    EXPECT_EQ(word(*bytes, 0), static_cast<uint64_t>(c.levelQ + 1)) << c.name;
    // P's row count starts right after Q's matrix; for "no Q" that is offset 8.
    const size_t pAt = 8 + (c.levelQ + 1) * (8 + 8 * kN);
    EXPECT_EQ(word(*bytes, pAt), static_cast<uint64_t>(c.levelP + 1)) << c.name;
    if (c.levelP >= 0) {
      // The 16 bytes skipped are P's row count and row 0's length; Fill with seed 7 puts 7 in word
      // 0 of row 0.
      EXPECT_EQ(word(*bytes, pAt + 16), 7u) << c.name;  // P row 0, word 0
    }

    // Read into a receiver of another shape: it takes the shape of the bytes.
    Poly back = NewPoly(kN, 0, 2);
    // UnmarshalBinary returns an Error that is false on success.
    ASSERT_FALSE(back.UnmarshalBinary(*bytes)) << c.name;
    EXPECT_TRUE(back.Equal(p)) << c.name;
    EXPECT_EQ(back.LevelQ(), c.levelQ) << c.name;
    EXPECT_EQ(back.LevelP(), c.levelP) << c.name;

    std::stringstream ss;
    IOResult w = p.WriteTo(static_cast<std::ostream&>(ss));
    ASSERT_FALSE(w.err) << c.name;
    EXPECT_EQ(w.n, want) << c.name;
    EXPECT_EQ(ss.str(), std::string(bytes->begin(), bytes->end())) << c.name;
    Poly fromStream;
    IOResult r = fromStream.ReadFrom(static_cast<std::istream&>(ss));
    ASSERT_FALSE(r.err) << c.name;
    EXPECT_EQ(r.n, want) << c.name;
    EXPECT_TRUE(fromStream.Equal(p)) << c.name;
  }
}

TEST(PolyBytes, TruncatedInputEndsInEOF) {
  Poly p = NewPoly(kN, 1, 1);
  auto bytes = p.MarshalBinary();
  ASSERT_TRUE(bytes.has_value());
  // The cuts are an empty input, the middle of the first word, half the input and one byte short.
  // Each must fail with an error matching EOF.
  for (size_t cut : {size_t{0}, size_t{4}, bytes->size() / 2, bytes->size() - 1}) {
    Poly back;
    Error err = back.UnmarshalBinary(std::span<const uint8_t>(bytes->data(), cut));
    ASSERT_TRUE(err) << cut;
    EXPECT_TRUE(err.Is(ErrEOF())) << cut << ": " << err.Message();
  }
  // A row count the input cannot hold is refused without reserving storage for it.
  std::vector<uint8_t> huge(16, 0);
  // The remaining eight zero bytes stand for one row length, far short of the rows announced.
  huge[5] = 1;  // 2^40 rows
  Poly back;
  EXPECT_TRUE(back.UnmarshalBinary(huge));
}

TEST(PolyCopies, CopyLvlSkipsAbsentPartsAndCopiesTheShorterRow) {
  Poly src = NewPoly(kN, 2, 1);
  Fill(src.Q, 100);
  Fill(src.P, 200);
  Poly dst = NewPoly(kN, 2, -1);
  dst.CopyLvl(1, 1, src);
  EXPECT_EQ(dst.Q.Coeffs[0], src.Q.Coeffs[0]);
  EXPECT_EQ(dst.Q.Coeffs[1], src.Q.Coeffs[1]);
  // Row 2 lies above levelQ 1, so it keeps the zeros from NewPoly.
  EXPECT_EQ(dst.Q.Coeffs[2], std::vector<uint64_t>(kN, 0));  // above levelQ
  // dst has no P rows, so the P copy is skipped although src has P rows.
  EXPECT_EQ(dst.LevelP(), -1);

  Poly shorter = NewPoly(8, 0, 0);
  shorter.CopyLvl(0, 0, src);
  // shorter's rows are 8 words long, so only the first 8 words of src's row 0 are copied.
  EXPECT_EQ(shorter.Q.Coeffs[0], std::vector<uint64_t>(src.Q.Coeffs[0].begin(), src.Q.Coeffs[0].begin() + 8));

  Poly deep = src.CopyNew();
  deep.Q.Coeffs[0][0] = 99;
  // CopyNew gives separate storage: src keeps the 100 that Fill put in row 0, word 0.
  EXPECT_EQ(src.Q.Coeffs[0][0], 100u);
  EXPECT_FALSE(deep.Equal(src));
  deep.Copy(src);
  EXPECT_TRUE(deep.Equal(src));
  deep.Resize(0, -1);
  EXPECT_EQ(deep.LevelQ(), 0);
  EXPECT_EQ(deep.LevelP(), -1);
}

}  // namespace
}  // namespace lattice::ringqp
