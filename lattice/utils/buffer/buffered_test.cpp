/*
 * Tests BufferedWriter and BufferedReader against two hand-made streambufs. RecordingSink logs the
 * size of every bulk write it is handed and can stop accepting bytes after a limit. TrickleSource
 * hands out its data a few bytes at a time. encode builds the expected little-endian bytes through
 * a Buffer, so stream contents are compared with the codec's own output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "lattice/utils/buffer/buffer.h"

namespace lattice::buffer {
namespace {

// A sink that records each hand-over it receives.
class RecordingSink : public std::streambuf {
 public:
  std::vector<size_t> calls;
  std::string data;
  size_t limit = SIZE_MAX;  // bytes accepted before the sink fails

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    calls.push_back(static_cast<size_t>(n));
    size_t k = std::min<size_t>(static_cast<size_t>(n), limit - data.size());
    data.append(s, k);
    return static_cast<std::streamsize>(k);
  }
  int_type overflow(int_type c) override { return traits_type::eof(); }
};

// A source that delivers its bytes a few at a time, as a pipe or socket would.
class TrickleSource : public std::streambuf {
 public:
  TrickleSource(std::string data, size_t piece) : data_(std::move(data)), piece_(piece) {}

 protected:
  // Each refill copies at most piece_ bytes into chunk_, so piece_ must not exceed its 64 bytes.
  // No count is advertised in advance, so in_avail reports 0 until a byte is asked for, which
  // sends BufferedReader down its sgetc path.
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (pos_ >= data_.size()) return traits_type::eof();
    size_t k = std::min(piece_, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, k, chunk_);
    pos_ += k;
    setg(chunk_, chunk_, chunk_ + k);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string data_;
  size_t piece_;
  size_t pos_ = 0;
  char chunk_[64];
};

std::string encode(const std::vector<uint64_t>& words) {
  Buffer b = NewBufferSize(words.size() * 8);
  EXPECT_TRUE(WriteUint64Slice(b, words).err.ok());
  return std::string(b.Bytes().begin(), b.Bytes().end());
}

TEST(BufferedWriter, RunFlushesOncePerFullBuffer) {
  std::vector<uint64_t> words(1024);
  std::iota(words.begin(), words.end(), 0);
  RecordingSink sink;
  std::ostream os(&sink);
  BufferedWriter w(os);
  IOResult res = WriteUint64Slice(w, words);
  EXPECT_TRUE(res.err.ok());
  EXPECT_EQ(res.n, 8192);
  // 1024 words are 8192 bytes. writeRun encodes 512 words into the empty 4096-byte buffer and
  // Flush hands them over in one call. The last 512 then fit the emptied buffer and stay held.
  EXPECT_EQ(sink.calls, (std::vector<size_t>{4096})) << "512 words, one flush, then 512 words held";
  EXPECT_EQ(w.Buffered(), 4096u);
  ASSERT_TRUE(w.Flush().ok());
  EXPECT_EQ(sink.data, encode(words));
}

TEST(BufferedWriter, LargeWriteGoesStraightThroughAndSmallOnesAreHeld) {
  RecordingSink sink;
  std::ostream os(&sink);
  BufferedWriter w(os);
  std::vector<uint8_t> big(10000, 7), small(10, 8);
  // 10000 bytes exceed the free 4096 while nothing is held, so Write passes them to the stream in
  // one call.
  EXPECT_EQ(w.Write(big).n, 10000);
  EXPECT_EQ(sink.calls, (std::vector<size_t>{10000}));
  EXPECT_EQ(w.Write(small).n, 10);
  EXPECT_EQ(w.Available(), BufferedWriter::kSize - 10);
  EXPECT_EQ(sink.calls.size(), 1u);
  EXPECT_TRUE(w.Flush().ok());
  EXPECT_EQ(sink.data.size(), 10010u);
}

TEST(BufferedWriter, SinkFailureIsReportedAndSticky) {
  RecordingSink sink;
  sink.limit = 100;
  std::ostream os(&sink);
  BufferedWriter w(os);
  std::vector<uint8_t> bytes(300, 1);
  EXPECT_TRUE(w.Write(bytes).err.ok());
  // The sink takes 100 of the 300 held bytes; Flush keeps the other 200 and records the error.
  EXPECT_EQ(w.Flush().Message(), "short write");
  EXPECT_EQ(w.Buffered(), 200u);
  EXPECT_EQ(WriteUint64(w, 1).err.Message(), "short write");
}

TEST(BufferedReader, PeekGathersAcrossShortReadsAndReportsTheEnd) {
  std::vector<uint64_t> words{11, 22, 33};
  TrickleSource src(encode(words), 3);
  std::istream is(&src);
  BufferedReader r(is);
  EXPECT_EQ(r.Size(), 4096u);

  PeekResult p = r.Peek(16);
  ASSERT_TRUE(p.err.ok());
  EXPECT_EQ(p.bytes.size(), 16u);
  EXPECT_EQ(r.Discard(16).n, 16);

  // With 3-byte pieces the first Peek gathered 18 bytes. Now only 8 remain, and the fill after
  // them meets the end, so those 8 come back with EOF.
  p = r.Peek(16);
  EXPECT_EQ(p.err.Message(), "EOF");
  EXPECT_EQ(p.bytes.size(), 8u);
  uint64_t v = 0;
  EXPECT_EQ(ReadUint64(r, &v).n, 8);
  EXPECT_EQ(v, 33u);
  EXPECT_EQ(ReadUint64(r, &v).err.Message(), "EOF");
}

TEST(BufferedReader, ReadMayReturnFewerBytesWithoutError) {
  TrickleSource src(std::string(20, 'x'), 5);
  std::istream is(&src);
  BufferedReader r(is);
  std::vector<uint8_t> out(12);
  // The buffer is empty and 12 is below kSize, so Read makes one stream read, which yields a
  // single 5-byte piece, and returns 5.
  IOResult res = r.Read(out);
  EXPECT_TRUE(res.err.ok());
  EXPECT_GT(res.n, 0);
  EXPECT_LT(res.n, 12);
}

TEST(BufferedReader, RunsCrossTheBufferInChunks) {
  std::vector<uint64_t> words(5000);
  std::iota(words.begin(), words.end(), 1000);
  for (size_t piece : {7, 64}) {
    TrickleSource src(encode(words) + "tail", piece);
    std::istream is(&src);
    BufferedReader r(is);
    std::vector<uint64_t> got(words.size());
    // readRun peeks 4096 bytes at a time, decoding 512 words per chunk: nine such chunks, then a
    // last one of 3136 bytes (392 words). The trailing "tail" is left unconsumed.
    IOResult res = ReadUint64Slice(r, got);
    EXPECT_TRUE(res.err.ok()) << piece;
    EXPECT_EQ(res.n, 40000) << piece;
    EXPECT_EQ(got, words) << piece;

    // A byte read longer than the buffer is served in chunks.
    std::stringstream ss(encode(words));
    BufferedReader r2(ss);
    std::vector<uint8_t> raw(40000);
    res = Read(r2, raw);
    EXPECT_TRUE(res.err.ok());
    EXPECT_EQ(std::string(raw.begin(), raw.end()), encode(words));
  }
}

TEST(BufferedReader, TruncatedRunEndsInEOF) {
  std::stringstream ss(std::string(20, '\1'));
  BufferedReader r(ss);
  std::vector<uint64_t> got(3);
  // readRun asks for all 24 bytes at once. Peek finds only 20 before the end, so readRun returns n
  // = 20 with EOF without decoding a word.
  IOResult res = ReadUint64Slice(r, got);
  EXPECT_EQ(res.err.Message(), "EOF");
  EXPECT_TRUE(res.err.Is(ErrEOF()));
}

}  // namespace
}  // namespace lattice::buffer
