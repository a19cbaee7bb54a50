// Throughput of the u64 run codec and of the Vector byte form, through an in-memory
// Buffer and through the 4096-byte adapters over a std::ostream / std::istream.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <numeric>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "lattice/utils/buffer/buffer.h"
#include "lattice/utils/structs/vector.h"

namespace {

using namespace lattice;

// Discards everything written to it.
class NullSink : public std::streambuf {
 protected:
  // Accepts every write and reports all n bytes taken, and overflow returns a value other than
  // eof, so the ostream never sees a failure and the timed cost is only the adapter's own work.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// Serves a fixed byte array; Rewind starts it again without allocating.
class MemorySource : public std::streambuf {
 public:
  // Holds a reference to the caller's string, so that string must outlive the source; the
  // constructor makes the whole string readable at once.
  explicit MemorySource(std::string& data) : data_(data) { Rewind(); }
  // Resets the get area to the start of the same storage, so repeated reads cost no copy and no
  // allocation.
  void Rewind() { setg(data_.data(), data_.data(), data_.data() + data_.size()); }

 private:
  std::string& data_;
};

// Consecutive values from a fixed start, so words differ in their low bytes: n = 3 gives
// 0x0123456789ABCDEF, 0x0123456789ABCDF0 and 0x0123456789ABCDF1.
std::vector<uint64_t> words(size_t n) {
  std::vector<uint64_t> w(n);
  std::iota(w.begin(), w.end(), 0x0123456789ABCDEFull);
  return w;
}

// Builds the byte form the read benchmarks decode, once and outside any timing.
std::string encoded(const std::vector<uint64_t>& w) {
  buffer::Buffer b = buffer::NewBufferSize(w.size() * 8);
  (void)buffer::WriteUint64Slice(b, w);  // a Buffer grows as it is written: no failure
  return std::string(b.Bytes().begin(), b.Bytes().end());
}

// Counts the words' raw size, n times 8 bytes per iteration, whatever the encoded length: n = 1 <<
// 14 gives 131072 bytes per iteration.
void bytesProcessed(benchmark::State& state, size_t n) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n * 8));
}

void BM_WriteUint64Slice_Buffer(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint64_t> w = words(n);
  buffer::Buffer b = buffer::NewBufferSize(n * 8);
  for (auto _ : state) {
    // Reset before each write, so every iteration writes the same n words into storage sized for
    // them at the start.
    b.Reset();
    IOResult res = buffer::WriteUint64Slice(b, w);
    benchmark::DoNotOptimize(res.n);
  }
  bytesProcessed(state, n);
}

void BM_ReadUint64Slice_Buffer(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::string data = encoded(words(n));
  std::vector<uint8_t> bytes(data.begin(), data.end());
  buffer::Buffer b = buffer::NewBuffer(bytes);
  std::vector<uint64_t> out(n);
  for (auto _ : state) {
    // Reset before each read, so every iteration decodes the same bytes into the same output.
    b.Reset();
    IOResult res = buffer::ReadUint64Slice(b, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(res.n);
  }
  bytesProcessed(state, n);
}

void BM_WriteUint64Slice_NullStream(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint64_t> w = words(n);
  NullSink sink;
  std::ostream os(&sink);
  for (auto _ : state) {
    // A new writer per iteration, so its construction and the closing Flush, which pushes out the
    // last partial block, are timed with the writes.
    buffer::BufferedWriter bw(os);
    IOResult res = buffer::WriteUint64Slice(bw, w);
    benchmark::DoNotOptimize(bw.Flush());
    benchmark::DoNotOptimize(res.n);
  }
  bytesProcessed(state, n);
}

void BM_WriteUint64Slice_StringStream(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint64_t> w = words(n);
  std::stringstream ss;
  ss << std::string(n * 8, '\0');  // the string's storage exists before timing
  for (auto _ : state) {
    // Seeking to 0 overwrites the bytes already in the string instead of growing it, so no
    // iteration reallocates.
    ss.seekp(0);
    buffer::BufferedWriter bw(ss);
    IOResult res = buffer::WriteUint64Slice(bw, w);
    benchmark::DoNotOptimize(bw.Flush());
    benchmark::DoNotOptimize(res.n);
  }
  bytesProcessed(state, n);
}

void BM_ReadUint64Slice_MemoryStream(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::string data = encoded(words(n));
  MemorySource src(data);
  std::istream is(&src);
  std::vector<uint64_t> out(n);
  for (auto _ : state) {
    // Rewind must come before the reader is built, so the reader starts at byte 0 of the same
    // data.
    src.Rewind();
    buffer::BufferedReader br(is);
    IOResult res = buffer::ReadUint64Slice(br, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(res.n);
  }
  bytesProcessed(state, n);
}

void BM_ReadUint64Slice_StringStream(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::stringstream ss(encoded(words(n)));
  std::vector<uint64_t> out(n);
  for (auto _ : state) {
    // A read that reaches the end of the stream can set eof or fail, and seekg does nothing on a
    // failed stream, so the flags are cleared before seeking.
    ss.clear();
    ss.seekg(0);
    buffer::BufferedReader br(ss);
    IOResult res = buffer::ReadUint64Slice(br, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(res.n);
  }
  bytesProcessed(state, n);
}

// Reading a Vector into one of the same length: storage is reused, nothing allocated.
void BM_VectorReadFrom_Buffer(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  structs::Vector<uint64_t> v(words(n));
  // The Vector's own byte form, not the bare run written by WriteUint64Slice, so this measures
  // what ReadFrom expects.
  std::vector<uint8_t> bytes = *v.MarshalBinary();
  buffer::Buffer b = buffer::NewBuffer(bytes);
  structs::Vector<uint64_t> into(n);
  for (auto _ : state) {
    b.Reset();
    IOResult res = into.ReadFrom(b);
    benchmark::DoNotOptimize(res.n);
  }
  bytesProcessed(state, n);
}

void BM_VectorReadFrom_MemoryStream(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  structs::Vector<uint64_t> v(words(n));
  std::vector<uint8_t> bytes = *v.MarshalBinary();
  std::string data(bytes.begin(), bytes.end());
  MemorySource src(data);
  std::istream is(&src);
  structs::Vector<uint64_t> into(n);
  for (auto _ : state) {
    src.Rewind();
    // Reads straight from the istream, with no adapter made in the loop.
    IOResult res = into.ReadFrom(is);
    benchmark::DoNotOptimize(res.n);
  }
  bytesProcessed(state, n);
}

// 16384 and 1048576 words, that is 128 KiB and 8 MiB of raw words per call.
void sizes(benchmark::internal::Benchmark* b) { b->Arg(1 << 14)->Arg(1 << 20); }

BENCHMARK(BM_WriteUint64Slice_Buffer)->Apply(sizes);
BENCHMARK(BM_ReadUint64Slice_Buffer)->Apply(sizes);
BENCHMARK(BM_WriteUint64Slice_NullStream)->Apply(sizes);
BENCHMARK(BM_WriteUint64Slice_StringStream)->Apply(sizes);
BENCHMARK(BM_ReadUint64Slice_MemoryStream)->Apply(sizes);
BENCHMARK(BM_ReadUint64Slice_StringStream)->Apply(sizes);
BENCHMARK(BM_VectorReadFrom_Buffer)->Apply(sizes);
BENCHMARK(BM_VectorReadFrom_MemoryStream)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
