/*
 * Tests the metadata byte form against texts assembled by hand. Round trips go through buffers,
 * through streams, and through a reader that hands out a few bytes per call. Other tests cover the
 * integer texts hexconv accepts and rejects, and what decoding overwrites, keeps or refuses. The
 * known-answer texts pin the exact 277, 195 and 38 byte lengths. The malformed cases check that a
 * failed MetaData decode leaves the record equal to what it held before.
 */
#include "lattice/core/rlwe/metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "lattice/utils/buffer/buffer.h"

namespace lattice::rlwe {
namespace {

// Converts a text into the byte vector that UnmarshalJSON takes.
std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The marshalled bytes as a string. A marshalling failure is reported as a test failure and yields
// an empty string.
template <typename R>
std::string jsonText(const R& rec) {
  auto b = rec.MarshalJSON();
  EXPECT_TRUE(b.has_value());
  return b ? std::string(b->begin(), b->end()) : std::string();
}

// The texts of the byte forms, assembled by hand from the record layouts.
const std::string kZeroText = "0." + std::string(39, '0') + "e+00";
// Each scale number text is 2 + 39 + 4 = 45 characters, which makes the scale object 10 + 45 + 9 +
// 45 + 2 = 111 bytes.
const std::string kOneText = "1." + std::string(39, '0') + "e+00";

// The Mod text is always the zero text here. A record with a nonzero Mod is only checked by round
// trip, never against a text.
std::string scaleText(const std::string& v) { return "{\"Value\":\"" + v + "\",\"Mod\":\"" + kZeroText + "\"}"; }

// The flag and dimension arguments are inserted verbatim. This lets the decoding tests place any
// integer text, valid or not, into a field.
std::string ptText(const std::string& value, const char* batched, const char* bitrev, const char* rows,
                   const char* cols) {
  return std::string("{\"Scale\":") + scaleText(value) + ",\"IsBatched\":\"" + batched + "\",\"IsBitReversed\":\"" +
         bitrev + "\",\"LogDimensions\":[\"" + rows + "\",\"" + cols + "\"]}";
}

std::string ctText(const char* ntt, const char* mont) {
  return std::string("{\"IsNTT\":\"") + ntt + "\",\"IsMontgomery\":\"" + mont + "\"}";
}

// Joins the two parts in the key order that MetaData::ToJSON uses.
std::string mdText(const std::string& pt, const std::string& ct) {
  return "{\"PlaintextMetaData\":" + pt + ",\"CiphertextMetaData\":" + ct + "}";
}

// Zero rows and 2^10 columns give LogSlots 10; the scale is 1, and two flags are set.
MetaData example() {
  MetaData md;
  md.Scale = NewScale(1);
  md.LogDimensions = ring::Dimensions{0, 10};
  md.IsBatched = true;
  md.IsNTT = true;
  return md;
}

// A source that hands out at most `chunk` bytes per Read, like a slow stream.
class ChunkReader final : public buffer::Reader {
 public:
  // chunk caps every Read, so a record arrives in several pieces.
  ChunkReader(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  IOResult Discard(size_t k) override {
    size_t n = std::min(k, data_.size() - pos_);
    pos_ += n;
    return IOResult{static_cast<int64_t>(n), n < k ? ErrEOF() : Error()};
  }
  buffer::PeekResult Peek(size_t k) override {
    size_t n = std::min(k, data_.size() - pos_);
    return buffer::PeekResult{std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data_.data()) + pos_, n),
                              n < k ? ErrEOF() : Error()};
  }
  // ErrEOF is returned only once nothing is left, with n = 0. A source that runs short therefore
  // first delivers its remaining bytes without error.
  IOResult Read(std::span<uint8_t> p) override {
    if (pos_ == data_.size()) return IOResult{0, ErrEOF()};
    size_t n = std::min({p.size(), chunk_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, p.data());
    pos_ += n;
    ++reads;
    return IOResult{static_cast<int64_t>(n), Error()};
  }
  // Reports the chunk size as its size.
  size_t Size() const override { return chunk_; }
  // Counts only reads that delivered bytes.
  int reads = 0;

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

TEST(MetaData, KnownAnswerBytes) {
  struct Case {
    const char* name;
    MetaData md;
    std::string want;
  };
  // These values exercise the masking: a large scale exponent, a dimension above 255 and a
  // negative one.
  MetaData wide;
  wide.Scale = NewScale(uint64_t{1} << 40);
  wide.LogDimensions = ring::Dimensions{300, -1};  // low 8 bits: 0x2c, 0xff
  wide.IsBitReversed = true;
  wide.IsMontgomery = true;
  // All three cases must come out at the same 277 bytes, which is what makes a single fixed-size
  // read possible.
  const Case cases[] = {
      {"zero", MetaData(), mdText(ptText(kZeroText, "0x00", "0x00", "0x00", "0x00"), ctText("0x00", "0x00"))},
      {"example", example(), mdText(ptText(kOneText, "0x01", "0x00", "0x00", "0x0a"), ctText("0x01", "0x00"))},
      {"wide",
       wide,
       mdText(ptText("1.099511627776" + std::string(27, '0') + "e+12", "0x00", "0x01", "0x2c", "0xff"),
              ctText("0x00", "0x01"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = jsonText(c.md);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.size(), 277u);
    EXPECT_EQ(c.md.BinarySize(), 277);
    // The part texts must also match the parts' own BinarySize values, checked below on default
    // records.
    EXPECT_EQ(jsonText(c.md.Plaintext()).size(), 195u);
    EXPECT_EQ(jsonText(c.md.Ciphertext()).size(), 38u);
  }
  EXPECT_EQ(PlaintextMetaData().BinarySize(), 195);
  EXPECT_EQ(CiphertextMetaData().BinarySize(), 38);
}

TEST(MetaData, RoundTrips) {
  MetaData md = example();
  // A nonzero Mod is set so that the round trip shows Mod survives, even though Equal ignores it.
  md.Scale.Mod = mpz_class(65537);
  md.IsMontgomery = true;

  // Through a Buffer.
  buffer::Buffer buf = buffer::NewBufferSize(static_cast<size_t>(md.BinarySize()));
  IOResult w = md.WriteTo(buf);
  ASSERT_FALSE(w.err);
  EXPECT_EQ(w.n, 277);
  // A read-only view of the written bytes, so ReadFrom consumes exactly what WriteTo produced.
  buffer::Buffer in = buffer::NewReadOnlyBuffer(buf.Bytes());
  MetaData back;
  IOResult r = back.ReadFrom(in);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.n, 277);
  EXPECT_TRUE(back.Equal(md));
  // Equal ignores Mod, so Mod is checked separately here.
  EXPECT_EQ(*back.Scale.Mod, 65537);

  // Through streams, with bytes after the record left unread.
  std::stringstream ss;
  ASSERT_FALSE(md.WriteTo(ss).err);
  // Bytes appended after the record must still be in the stream after ReadFrom.
  ss << "tail";
  MetaData back2;
  ASSERT_FALSE(back2.ReadFrom(ss).err);
  EXPECT_TRUE(back2.Equal(md));
  std::string rest;
  ss >> rest;
  EXPECT_EQ(rest, "tail");

  // The parts alone.
  PlaintextMetaData pt;
  // Each part decodes from its own byte form, without the MetaData wrapper.
  ASSERT_FALSE(pt.UnmarshalBinary(*md.Plaintext().MarshalBinary()));
  EXPECT_TRUE(pt.Equal(md.Plaintext()));
  CiphertextMetaData ct;
  ASSERT_FALSE(ct.UnmarshalBinary(*md.Ciphertext().MarshalBinary()));
  EXPECT_TRUE(ct.Equal(md.Ciphertext()));

  // The zero record reads back equal to itself.
  MetaData zero;
  // The zero record's texts are "0x00" flags and dimensions plus a zero scale, all of which
  // hexconv and the scale decoder accept.
  ASSERT_FALSE(zero.UnmarshalJSON(*MetaData().MarshalJSON()));
  EXPECT_TRUE(zero.Equal(MetaData()));
}

TEST(MetaData, ReadFromSlowAndShortSources) {
  std::string text = jsonText(example());
  // 277 bytes at 10 per read need 28 non-empty reads, hence the check for more than 20.
  ChunkReader slow(text, 10);
  MetaData md;
  IOResult r = md.ReadFrom(slow);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.n, 277);
  EXPECT_GT(slow.reads, 20);
  EXPECT_TRUE(md.Equal(example()));

  // 276 bytes arrive as 100, 100 and 76, and then an empty read with ErrEOF ends the loop.
  ChunkReader shortSrc(text.substr(0, 276), 100);
  MetaData md2;
  IOResult r2 = md2.ReadFrom(shortSrc);
  EXPECT_EQ(r2.n, 276);
  EXPECT_TRUE(r2.err.Is(ErrEOF()));
  // Decoding never ran on the short read, so md2 is still the zero record.
  EXPECT_TRUE(md2.Equal(MetaData()));

  // A stream holding 200 bytes gives gcount 200, below 277, so the result is ErrEOF with n = 200.
  std::stringstream ss(text.substr(0, 200));
  IOResult r3 = md2.ReadFrom(ss);
  EXPECT_EQ(r3.n, 200);
  EXPECT_TRUE(r3.err.Is(ErrEOF()));
}

TEST(MetaData, FlagAndDimensionTexts) {
  struct Case {
    const char* text;
    bool flag;
    int dim;
  };
  // Each text is read both as a flag and as a dimension. For example, "0x02" gives the flag false
  // and the dimension 2, "0xff" gives the dimension -1, and "300" keeps its low byte, 44.
  const Case cases[] = {
      {"0x01", true, 1}, {"1", true, 1},    {"01", true, 1},     {"0b1", true, 1},   {"0o1", true, 1},
      {"-1", true, 1},   {"0x02", false, 2}, {"0x00", false, 0}, {"0", false, 0},    {"0xff", false, -1},
      {"0XFF", false, -1}, {"300", false, 44}, {"0x1_01", false, 1}, {"0x_1", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CiphertextMetaData ct;
    // The same text fills both flags, so both must decode alike.
    ASSERT_FALSE(ct.UnmarshalJSON(bytesOf(ctText(c.text, c.text))));
    EXPECT_EQ(ct.IsNTT, c.flag);
    EXPECT_EQ(ct.IsMontgomery, c.flag);

    PlaintextMetaData pt;
    // IsBitReversed and the columns get fixed valid texts, so only IsBatched and the rows vary.
    ASSERT_FALSE(pt.UnmarshalJSON(bytesOf(ptText(kOneText, c.text, "0", c.text, "0x00"))));
    EXPECT_EQ(pt.IsBatched, c.flag);
    EXPECT_EQ(pt.LogDimensions.Rows, c.dim);
  }
  // These fail for distinct reasons: a letter outside the base ("true", "0xg"), no digits ("",
  // "0x", "+"), an octal 8, misplaced underscores, and a leading space.
  for (const char* bad : {"true", "", "0x", "08", "1_", "1__0", "_1", "0xg", "+", " 1"}) {
    SCOPED_TRACE(bad);
    CiphertextMetaData ct;
    // IsNTT holds the bad text and is parsed first, so its failure is the one reported.
    EXPECT_EQ(ct.UnmarshalJSON(bytesOf(ctText(bad, "0"))).Message(), "hexconv: unsuccessful SetString");
  }
  EXPECT_EQ(*hexconv("0x1_0000_0000_0000_0001"), 1u);  // low 64 bits of the magnitude
}

TEST(MetaData, DecodingOverwritesAndKeeps) {
  // Both flags start true, so the test can see which ones decoding overwrites.
  CiphertextMetaData ct{true, true};
  ASSERT_FALSE(ct.UnmarshalJSON(bytesOf(ctText("0x00", "0x01"))));
  EXPECT_FALSE(ct.IsNTT);
  EXPECT_TRUE(ct.IsMontgomery);

  // An absent part keeps what the record held; keys match without regard to case.
  MetaData md;
  md.IsNTT = true;
  md.IsMontgomery = true;
  // The lowercase key still selects the plaintext part, the unknown key "x" is skipped, and with
  // no ciphertext key the ciphertext flags stay true.
  std::string onlyPt = "{\"plaintextmetadata\":" + ptText(kOneText, "0x01", "0x01", "0x02", "0x03") + ",\"x\":1}";
  ASSERT_FALSE(md.UnmarshalJSON(bytesOf(onlyPt)));
  EXPECT_TRUE(md.IsNTT && md.IsMontgomery && md.IsBatched && md.IsBitReversed);
  EXPECT_EQ(md.LogDimensions, (ring::Dimensions{2, 3}));
  EXPECT_EQ(md.Scale.Float64(), 1.0);

  // A failing part leaves the whole record as it was.
  MetaData before = md;
  // The plaintext part here is valid and would zero the scale. Only the copy in MetaData::FromJSON
  // keeps that from reaching md when the ciphertext part fails.
  std::string badCt = mdText(ptText(kZeroText, "0", "0", "0", "0"), ctText("0x00", "yes"));
  EXPECT_EQ(md.UnmarshalJSON(bytesOf(badCt)).Message(), "hexconv: unsuccessful SetString");
  EXPECT_TRUE(md.Equal(before));
  EXPECT_EQ(md.Scale.Float64(), 1.0);
}

// A missing scale resets it to zero, a short dimension array fails on the empty text, and entries
// after the second are ignored.
TEST(MetaData, PlaintextDecodingDetails) {
  // A missing scale gives the zero scale; a short dimension array fails on the empty text;
  // entries after the second are ignored.
  PlaintextMetaData pt;
  pt.Scale = NewScale(5);
  // The scale starts at 5 so that its reset to zero by the missing field is visible.
  ASSERT_FALSE(pt.UnmarshalJSON(bytesOf(
      "{\"IsBatched\":\"1\",\"IsBitReversed\":\"0\",\"LogDimensions\":[\"0x01\",\"0x02\",\"junk\",7]}")));
  EXPECT_EQ(pt.Scale.Float64(), 0.0);
  EXPECT_EQ(pt.LogDimensions, (ring::Dimensions{1, 2}));

  PlaintextMetaData pt2;
  // IsBatched, IsBitReversed and the rows parse, and then the empty columns text fails.
  // LogDimensions is therefore not assigned.
  EXPECT_EQ(pt2.UnmarshalJSON(bytesOf("{\"IsBatched\":\"1\",\"IsBitReversed\":\"0\",\"LogDimensions\":[\"0x01\"]}"))
                .Message(),
            "hexconv: unsuccessful SetString");
  // Fields before the failing one are assigned.
  EXPECT_TRUE(pt2.IsBatched);

  PlaintextMetaData pt3;
  // A scale error arises inside the field loop, before any member is assigned, so IsBatched stays
  // false.
  std::string noMod = "{\"Scale\":{\"Value\":\"1\"},\"IsBatched\":\"1\",\"IsBitReversed\":\"0\",\"LogDimensions\":[\"0\",\"0\"]}";
  EXPECT_EQ(pt3.UnmarshalJSON(bytesOf(noMod)).Message(), "Scale: UnmarshalJSON: s.Mod != exact");
  EXPECT_FALSE(pt3.IsBatched);
}

TEST(MetaData, MalformedBytesFail) {
  std::string good = jsonText(example());
  // The prefixes cut at 0, 5, ..., 275 are all incomplete JSON, including the empty text, and each
  // must fail to parse.
  for (size_t cut = 0; cut < good.size(); cut += 5) {
    MetaData md;
    EXPECT_TRUE(md.UnmarshalJSON(bytesOf(good.substr(0, cut)))) << cut;
  }
  // These are, in order: a non-object, a part that is not an object, a flag that is a number, a
  // null part whose empty texts fail, a dimension that is not an array, and bytes that are not
  // JSON.
  const char* bad[] = {
      "[]",
      "{\"PlaintextMetaData\":[1],\"CiphertextMetaData\":{}}",
      "{\"CiphertextMetaData\":{\"IsNTT\":1,\"IsMontgomery\":\"0\"}}",
      "{\"CiphertextMetaData\":null}",
      "{\"PlaintextMetaData\":{\"LogDimensions\":\"0x01\"}}",
      "\xff\xfe",
  };
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    MetaData md = example();
    EXPECT_TRUE(md.UnmarshalJSON(bytesOf(b)));
    // Each failure leaves md as it was, either because parsing failed before FromJSON or because
    // the copy was discarded.
    EXPECT_TRUE(md.Equal(example()));
  }
}

TEST(MetaData, DerivedValues) {
  MetaData md = example();
  EXPECT_EQ(md.LogSlots(), 10);
  EXPECT_EQ(md.Slots(), 1024);
  // The scale is 1 here, so its log2 is 0.
  EXPECT_EQ(md.LogScale(), 0.0);
  md.Scale = NewScale(uint64_t{1} << 27);
  EXPECT_EQ(md.LogScale(), 27.0);
  md.LogDimensions = ring::Dimensions{-3, 1};
  // {-3, 1} gives LogSlots -2, below the range Slots accepts.
  EXPECT_THROW(md.Slots(), Panic);

  MetaData copy = example().CopyNew();
  // Mod is changed on the copy only, to show that Equal compares without it.
  copy.Scale.Mod = mpz_class(3);  // Mod plays no part in equality
  EXPECT_TRUE(copy.Equal(example()));
  copy.IsBitReversed = true;
  EXPECT_FALSE(copy.Equal(example()));
}

}  // namespace
}  // namespace lattice::rlwe
