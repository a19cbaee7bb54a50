/*
 * Checks the codec against known byte layouts and against the calls it makes on a sink. Most tests
 * use a Buffer as both Writer and Reader. CountingWriter wraps a Buffer to count the Write and
 * Flush calls the codec issues, and written() takes the bytes from the start up to the write
 * offset. Failure cases check both the error text and how many bytes were written or consumed.
 */
#include "lattice/utils/buffer/codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "lattice/utils/buffer/buffer.h"

namespace lattice::buffer {
namespace {

using Bytes = std::vector<uint8_t>;

// A Writer over a Buffer that counts the calls the codec makes.
class CountingWriter final : public Writer {
 public:
  explicit CountingWriter(size_t size) : inner_(NewBufferSize(size)) {}
  size_t Available() const override { return inner_.Available(); }
  std::span<uint8_t> AvailableBuffer() override { return inner_.AvailableBuffer(); }
  Error Flush() override {
    ++flushes;
    return inner_.Flush();
  }
  IOResult Write(std::span<const uint8_t> p) override {
    ++writes;
    return inner_.Write(p);
  }
  Buffer& inner() { return inner_; }
  int flushes = 0;
  int writes = 0;

 private:
  Buffer inner_;
};

Bytes written(Buffer& b) { return Bytes(b.Bytes().begin(), b.Bytes().begin() + b.WriteOffset()); }

TEST(Codec, KnownAnswerWords) {
  struct Case {
    const char* name;
    std::function<IOResult(Writer&)> write;
    Bytes want;
  };
  const std::vector<uint16_t> u16{0x0102, 0xA0B0};
  const std::vector<uint32_t> u32{258, 0xDEADBEEF};
  const std::vector<uint64_t> u64{0x0102030405060708};
  const std::vector<int8_t> i8{-1, 2};
  const std::vector<double> f64{1.0};
  // Each layout puts the least significant byte first. 258 = 0x0102 gives 02 01 00 00. -2 as int64
  // is all FF except FE first. Float 1.0 has bits 0x3F800000, giving 00 00 80 3F.
  const std::vector<Case> cases = {
      {"WriteUint8", [](Writer& w) { return WriteUint8(w, 0xAB); }, {0xAB}},
      {"WriteUint32 258", [](Writer& w) { return WriteUint32(w, 258); }, {0x02, 0x01, 0x00, 0x00}},
      {"WriteUint64 1", [](Writer& w) { return WriteUint64(w, 1); }, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"WriteUint16Slice", [&](Writer& w) { return WriteUint16Slice(w, u16); }, {0x02, 0x01, 0xB0, 0xA0}},
      {"WriteUint32Slice", [&](Writer& w) { return WriteUint32Slice(w, u32); },
       {0x02, 0x01, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE}},
      {"WriteUint64Slice", [&](Writer& w) { return WriteUint64Slice(w, u64); }, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"WriteAsUint64 int64 -2", [](Writer& w) { return WriteAsUint64(w, int64_t{-2}); },
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"WriteAsUint32 float 1", [](Writer& w) { return WriteAsUint32(w, 1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
      {"WriteAsUint8Slice int8", [&](Writer& w) { return WriteAsUint8Slice(w, i8); }, {0xFF, 0x02}},
      {"WriteAsUint64Slice double", [&](Writer& w) { return WriteAsUint64Slice(w, f64); },
       {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
  };
  for (const Case& c : cases) {
    Buffer b = NewBufferSize(16);
    IOResult res = c.write(b);
    EXPECT_TRUE(res.err.ok()) << c.name << ": " << res.err.Message();
    EXPECT_EQ(res.n, static_cast<int64_t>(c.want.size())) << c.name;
    EXPECT_EQ(written(b), c.want) << c.name;
  }
}

TEST(Codec, ReadsGiveTheBitsBack) {
  Buffer b = NewBufferSize(64);
  ASSERT_TRUE(WriteUint8(b, 0x80).err.ok());
  ASSERT_TRUE(WriteAsUint32(b, int32_t{-7}).err.ok());
  ASSERT_TRUE(WriteAsUint64(b, -0.5).err.ok());
  const std::vector<int16_t> run{-3, 4, 32767};
  ASSERT_TRUE(WriteAsUint16Slice(b, run).err.ok());

  uint8_t a = 0;
  int32_t i = 0;
  double d = 0;
  std::vector<int16_t> got(3);
  // Reads come back in write order from the same Buffer, each through the word of the width it was
  // written with.
  EXPECT_EQ(ReadUint8(b, &a).n, 1);
  EXPECT_EQ(ReadAsUint32(b, &i).n, 4);
  EXPECT_EQ(ReadAsUint64(b, &d).n, 8);
  EXPECT_EQ(ReadAsUint16Slice(b, got).n, 6);
  EXPECT_EQ(a, 0x80);
  EXPECT_EQ(i, -7);
  EXPECT_EQ(d, -0.5);
  EXPECT_EQ(got, run);
}

TEST(Codec, EmptyRunTouchesNothing) {
  CountingWriter w(0);
  // An empty run never enters writeRun's loop, so even a zero-room writer sees no Flush and no
  // Write.
  IOResult res = WriteUint64Slice(w, std::span<const uint64_t>());
  EXPECT_EQ(res.n, 0);
  EXPECT_TRUE(res.err.ok());
  EXPECT_EQ(w.flushes + w.writes, 0);
  EXPECT_TRUE(WriteUint8Slice(w, std::span<const uint8_t>()).err.ok());
  EXPECT_EQ(w.flushes + w.writes, 0);

  Buffer empty = NewBufferSize(0);
  res = ReadUint64Slice(empty, std::span<uint64_t>());
  EXPECT_EQ(res.n, 0);
  EXPECT_TRUE(res.err.ok());
}

TEST(Codec, RunFillsASizedBufferInOneWrite) {
  std::vector<uint64_t> words(1000);
  std::iota(words.begin(), words.end(), 1);
  CountingWriter w(8000);
  IOResult res = WriteUint64Slice(w, words);
  EXPECT_TRUE(res.err.ok());
  EXPECT_EQ(res.n, 8000);
  // 8000 bytes hold all 1000 words, so writeRun takes its whole-run branch: one Write and no
  // Flush.
  EXPECT_EQ(w.writes, 1);
  EXPECT_EQ(w.flushes, 0);
}

TEST(Codec, RunIntoAShortBufferWritesWhatFitsThenFails) {
  std::vector<uint64_t> words(1000, 5);
  CountingWriter w(7999);
  IOResult res = WriteUint64Slice(w, words);
  // With 7999 free, 999 words (7992 bytes) fit. The last word then needs 8 bytes where 7 remain,
  // and Flush makes no room, so the run ends with 7992 and the zero-room error.
  EXPECT_EQ(res.n, 7992);
  EXPECT_EQ(res.err.Message(), "cannot WriteUint64Slice: available buffer/8 is zero even after flush");
  EXPECT_EQ(w.inner().WriteOffset(), 7992u);
}

TEST(Codec, NoRoomEvenAfterFlush) {
  struct Case {
    size_t room;
    std::function<IOResult(Writer&)> write;
    const char* want;
  };
  const std::vector<uint8_t> u8{1};
  const std::vector<uint16_t> u16{1};
  const std::vector<uint32_t> u32{1};
  const std::vector<Case> cases = {
      {0, [](Writer& w) { return WriteUint8(w, 1); }, "cannot WriteUint8: available buffer is zero even after flush"},
      {3, [](Writer& w) { return WriteUint32(w, 1); },
       "cannot WriteUint32: available buffer/4 is zero even after flush"},
      {7, [](Writer& w) { return WriteUint64(w, 1); },
       "cannot WriteUint64: available buffer/8 is zero even after flush"},
      {0, [&](Writer& w) { return WriteUint8Slice(w, u8); },
       "cannot WriteUint8Slice: available buffer is zero even after flush"},
      {1, [&](Writer& w) { return WriteUint16Slice(w, u16); },
       "cannot WriteUint16Slice: available buffer/2 is zero even after flush"},
      {3, [&](Writer& w) { return WriteUint32Slice(w, u32); },
       "cannot WriteUint32Slice: available buffer/4 is zero even after flush"},
  };
  for (const Case& c : cases) {
    CountingWriter w(c.room);
    IOResult res = c.write(w);
    EXPECT_EQ(res.n, 0) << c.want;
    EXPECT_EQ(res.err.Message(), c.want);
    // Exactly one Flush is tried before giving up. The expected message shows it returned no error
    // and left the room below one word.
    EXPECT_EQ(w.flushes, 1) << c.want;
    EXPECT_EQ(w.inner().WriteOffset(), 0u) << c.want;
  }
}

TEST(Codec, SingleReadFailureConsumesNothing) {
  Bytes five{1, 2, 3, 4, 5};
  Buffer b = NewBuffer(five);
  uint64_t v = 99;
  // Peek(8) finds 5 bytes and the end, so readOne returns n = 5 with EOF before any Discard,
  // leaving the offset and v untouched.
  IOResult res = ReadUint64(b, &v);
  EXPECT_EQ(res.err.Message(), "EOF");
  EXPECT_EQ(res.n, 5);
  EXPECT_EQ(b.ReadOffset(), 0u);
  EXPECT_EQ(v, 99u);

  uint32_t w = 0;
  // The same bytes then serve a 4-byte read: 01 02 03 04 decode to 0x04030201.
  EXPECT_EQ(ReadUint32(b, &w).n, 4);
  EXPECT_EQ(w, 0x04030201u);
}

TEST(Codec, NullTargets) {
  Bytes bytes(8, 1);
  Buffer b = NewBuffer(bytes);
  EXPECT_EQ(ReadUint8(b, nullptr).err.Message(), "cannot ReadUint8: c is nil");
  EXPECT_EQ(ReadUint32(b, nullptr).err.Message(), "cannot ReadUint32: c is nil");
  EXPECT_EQ(ReadUint64(b, nullptr).err.Message(), "cannot ReadUint64: c is nil");
  // readOne rejects a null target before peeking, so no byte is consumed.
  EXPECT_EQ(b.ReadOffset(), 0u);
}

TEST(Codec, TruncatedRunDecodesWholeWordsAndConsumesTheChunk) {
  Bytes bytes(20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  Buffer b = NewBuffer(bytes);
  std::vector<uint64_t> got(3, 0);
  // readRun decodes the two whole words in the 20 bytes and discards all 20 with them, the 4-byte
  // remnant included. The following peek ends the run with EOF and adds nothing to n.
  IOResult res = ReadUint64Slice(b, got);
  EXPECT_EQ(res.err.Message(), "EOF");
  EXPECT_EQ(res.n, 20);
  EXPECT_EQ(b.ReadOffset(), 20u);
  EXPECT_EQ(got[0], 0x0706050403020100u);
  EXPECT_EQ(got[1], 0x0F0E0D0C0B0A0908u);
  EXPECT_EQ(got[2], 0u);

  Buffer empty = NewBufferSize(0);
  res = ReadUint64Slice(empty, got);
  EXPECT_EQ(res.err.Message(), "EOF");
  EXPECT_EQ(res.n, 0);
}

TEST(Codec, ReadFillsOrFailsWithoutConsuming) {
  Bytes bytes{1, 2, 3};
  Buffer b = NewBuffer(bytes);
  Bytes four(4);
  // Four bytes are asked of three. The peek fails with the 3 it saw and nothing is discarded, so
  // the next Read starts again at byte 1.
  IOResult res = Read(b, four);
  EXPECT_EQ(res.err.Message(), "EOF");
  EXPECT_EQ(res.n, 3);
  EXPECT_EQ(b.ReadOffset(), 0u);
  Bytes two(2);
  EXPECT_EQ(Read(b, two).n, 2);
  EXPECT_EQ(two, (Bytes{1, 2}));
}

TEST(Codec, EqualRuns) {
  std::vector<uint64_t> a{1, 2, 3}, b{1, 2, 3}, c{1, 2, 4}, d{1, 2};
  EXPECT_TRUE(EqualAsUint64Slice(a, b));
  EXPECT_FALSE(EqualAsUint64Slice(a, c));
  EXPECT_FALSE(EqualAsUint64Slice(a, d));
  // Both views end at the same element of a, so equalRun answers true without comparing words.
  EXPECT_TRUE(EqualAsUint64Slice(std::span(a).subspan(1), std::span(a).subspan(1)));
  std::vector<uint64_t> e, f;
  EXPECT_TRUE(EqualAsUint64Slice(e, f));
  // Words are compared as bits: the two zeros of a float differ.
  std::vector<float> pz{0.0f}, nz{-0.0f};
  EXPECT_FALSE(EqualAsUint32Slice(pz, nz));
}

}  // namespace
}  // namespace lattice::buffer
