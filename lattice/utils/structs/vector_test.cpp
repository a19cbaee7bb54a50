/*
 * Tests the binary form of Vector and Matrix. Each encodes as an 8-byte element count followed by
 * its elements: integers are packed little-endian at their own width, objects are written by their
 * own encoder, and a Matrix writes each row as a Vector. The cases check the exact bytes against
 * BinarySize, round trips through a Buffer and through a stream, nested error texts and EOF on
 * truncated input, and refusal of counts the input cannot back. They also cover reuse of existing
 * storage when reading, ignored trailing bytes, Equal, and the depth of CopyNew.
 */
#include "lattice/utils/structs/vector.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "lattice/utils/structs/matrix.h"
#include "lattice/utils/structs/pair_element_test.h"

namespace lattice::structs {
namespace {

using testing::Pair;
using Bytes = std::vector<uint8_t>;

// Encodes the words with the buffer's own uint64 writer, 8 bytes each, so expected counts are
// spelled in the same form the containers use; a failed write fails the calling test.
Bytes u64s(std::initializer_list<uint64_t> words) {
  buffer::Buffer b = buffer::NewBufferSize(words.size() * 8);
  EXPECT_TRUE(buffer::WriteUint64Slice(b, std::vector<uint64_t>(words)).err.ok());
  return std::move(b).TakeBytes();
}

// Takes a by value and appends b to that copy, so the caller's bytes stay unchanged.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// TypeName is constexpr, so these checks run at compile time; the Matrix name nests the Vector
// name, which nests the test Pair's.
static_assert(TypeName<Vector<uint64_t>>() == "structs.Vector[uint64]");
static_assert(TypeName<Matrix<Vector<Pair>>>() == "structs.Matrix[structs.Vector[test.Pair]]");

// Each case pairs an encoder with its exact expected bytes, and BinarySize must equal their
// length. For "five u32": an 8-byte count plus 5 × 4 bytes is 28, which the last line checks
// directly.
TEST(Containers, ByteForms) {
  struct Case {
    const char* name;
    std::function<int64_t()> size;
    std::function<Result<Bytes>()> marshal;
    Bytes want;
  };
  Vector<uint64_t> empty;
  // 0xA0B0C0D0 shows the byte order: it comes out as D0 C0 B0 A0.
  Vector<uint32_t> five{1, 2, 3, 4, 0xA0B0C0D0};
  // -1 as int8 encodes as the single byte 0xFF, so signed elements keep their one-byte width.
  Vector<int8_t> signed8{-1, 1};
  // Each Pair writes 8 bytes, two 4-byte little-endian fields, after the vector's count.
  Vector<Pair> pairs{Pair(1, 2), Pair(3, 4)};
  Matrix<uint64_t> emptyM;
  // Rows of lengths 2 and 1 encode as six words: row count 2, then count 2 with 1 and 2, then
  // count 1 with 3.
  Matrix<uint64_t> twoRows{{1, 2}, {3}};
  // The empty second row still costs its 8-byte count of zero.
  Matrix<Pair> pairRows{{Pair(5, 6)}, {}};
  const std::vector<Case> cases = {
      {"empty vector", [&] { return empty.BinarySize(); }, [&] { return empty.MarshalBinary(); }, Bytes(8, 0)},
      {"five u32", [&] { return five.BinarySize(); }, [&] { return five.MarshalBinary(); },
       cat(u64s({5}), {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0xD0, 0xC0, 0xB0, 0xA0})},
      {"int8", [&] { return signed8.BinarySize(); }, [&] { return signed8.MarshalBinary(); },
       cat(u64s({2}), {0xFF, 0x01})},
      {"objects", [&] { return pairs.BinarySize(); }, [&] { return pairs.MarshalBinary(); },
       cat(u64s({2}), {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0})},
      {"empty matrix", [&] { return emptyM.BinarySize(); }, [&] { return emptyM.MarshalBinary(); }, Bytes(8, 0)},
      {"two rows", [&] { return twoRows.BinarySize(); }, [&] { return twoRows.MarshalBinary(); },
       u64s({2, 2, 1, 2, 1, 3})},
      {"object rows", [&] { return pairRows.BinarySize(); }, [&] { return pairRows.MarshalBinary(); },
       cat(cat(u64s({2, 1}), {5, 0, 0, 0, 6, 0, 0, 0}), u64s({0}))},
  };
  for (const Case& c : cases) {
    Result<Bytes> got = c.marshal();
    // ASSERT stops the whole test at the first case that fails to encode, since the remaining
    // checks would read an empty result.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
    EXPECT_EQ(c.size(), static_cast<int64_t>(c.want.size())) << c.name;
  }
  EXPECT_EQ(five.BinarySize(), 28);
}

// Writes v through a Buffer and through a stream, reads both back into fresh values.
template <typename C>
void expectRoundTrips(const C& v) {
  Result<Bytes> bytes = v.MarshalBinary();
  ASSERT_TRUE(bytes.has_value());
  C fromBytes;
  ASSERT_TRUE(fromBytes.UnmarshalBinary(*bytes).ok());
  EXPECT_TRUE(fromBytes.Equal(v));

  std::stringstream ss;
  IOResult w = v.WriteTo(ss);
  ASSERT_TRUE(w.err.ok());
  // The count reported by WriteTo must equal BinarySize, and the stream bytes must match
  // MarshalBinary byte for byte.
  EXPECT_EQ(w.n, v.BinarySize());
  EXPECT_EQ(ss.str(), std::string(bytes->begin(), bytes->end()));
  C fromStream;
  // A stringstream keeps separate read and write positions, so reading starts at the first byte
  // written.
  IOResult r = fromStream.ReadFrom(ss);
  ASSERT_TRUE(r.err.ok()) << r.err.Message();
  EXPECT_EQ(r.n, v.BinarySize());
  EXPECT_TRUE(fromStream.Equal(v));
}

TEST(Containers, RoundTrips) {
  Vector<uint64_t> big(3000);  // several 4096-byte chunks
  std::iota(big.begin(), big.end(), 1);
  expectRoundTrips(big);
  expectRoundTrips(Vector<double>{1.5, -0.0, 1e300});
  expectRoundTrips(Vector<int16_t>{-1, 2, -3});
  // At one byte per element, 5000 elements cross the 4096-byte chunk size on the narrowest path.
  expectRoundTrips(Vector<uint8_t>(5000, 7));
  expectRoundTrips(Vector<Pair>{Pair(1, 2), Pair(7, 8)});
  // Nested Vectors, one of them empty, take the object path, where each element writes its own
  // count.
  expectRoundTrips(Vector<Vector<uint32_t>>{Vector<uint32_t>{1}, Vector<uint32_t>{}, Vector<uint32_t>{2, 3}});
  expectRoundTrips(Matrix<uint64_t>{{1, 2, 3}, {}, Row<uint64_t>(1000, 9)});
  expectRoundTrips(Matrix<Pair>{{Pair(1, 1)}, {Pair(2, 2), Pair(3, 3)}});
}

TEST(Containers, LargeVectorFromAStreamEndsWithExactStorage) {
  // Past the up-front reservation limit: storage grows as words arrive.
  Vector<uint64_t> v(300000);
  std::iota(v.begin(), v.end(), 0);
  std::stringstream ss;
  ASSERT_TRUE(v.WriteTo(ss).err.ok());
  Vector<uint64_t> got;
  IOResult res = got.ReadFrom(ss);
  ASSERT_TRUE(res.err.ok());
  EXPECT_EQ(res.n, v.BinarySize());
  EXPECT_TRUE(got.Equal(v));
  // Capacity equal to size shows that the growth ended with storage trimmed to exactly the
  // elements read.
  EXPECT_EQ(got.capacity(), got.size());
}

// Each input stops partway. The error text names each container on the way down to the read that
// ran out, and a Buffer and a BufferedReader over a stream must give the same text.
TEST(Containers, TruncatedInputEndsInEOFWithTheWrappedTexts) {
  struct Case {
    const char* name;
    Bytes input;
    std::function<IOResult(buffer::Reader&)> read;
    const char* want;
  };
  const Bytes pair = {1, 0, 0, 0, 2, 0, 0, 0};
  // "matrix row" reads row count 2, then row 0 (count 1, value 5), then row 1 claims 3 words but
  // only one remains. "objects" leaves the second Pair 2 of its 8 bytes.
  const std::vector<Case> cases = {
      {"count", {3, 0, 0, 0}, [](buffer::Reader& r) { Vector<uint64_t> v; return v.ReadFrom(r); },
       "buffer.ReadAsUint64[int]: EOF"},
      {"u64 elements", cat(u64s({3}), Bytes(16, 1)),
       [](buffer::Reader& r) { Vector<uint64_t> v; return v.ReadFrom(r); },
       "buffer.ReadAsUint64Slice[uint64]: EOF"},
      {"u32 elements", cat(u64s({2}), Bytes(6, 1)),
       [](buffer::Reader& r) { Vector<uint32_t> v; return v.ReadFrom(r); },
       "buffer.ReadAsUint32Slice[uint32]: EOF"},
      {"bytes", cat(u64s({4}), Bytes(3, 1)), [](buffer::Reader& r) { Vector<uint8_t> v; return v.ReadFrom(r); },
       "buffer.ReadAsUint8Slice[uint8]: EOF"},
      {"objects", cat(cat(u64s({2}), pair), {1, 0}),
       [](buffer::Reader& r) { Vector<Pair> v; return v.ReadFrom(r); }, "test.Pair.ReadFrom: EOF"},
      {"matrix row", u64s({2, 1, 5, 3, 1}),
       [](buffer::Reader& r) { Matrix<uint64_t> m; return m.ReadFrom(r); },
       "structs.Vector[uint64].ReadFrom: buffer.ReadAsUint64Slice[uint64]: EOF"},
      {"matrix row count", u64s({3, 0, 0}), [](buffer::Reader& r) { Matrix<uint64_t> m; return m.ReadFrom(r); },
       "structs.Vector[uint64].ReadFrom: buffer.ReadAsUint64[int]: EOF"},
      {"nested", cat(u64s({1, 1, 1}), {9}),
       [](buffer::Reader& r) { Matrix<Vector<Pair>> m; return m.ReadFrom(r); },
       "structs.Vector[structs.Vector[test.Pair]].ReadFrom: structs.Vector[test.Pair].ReadFrom: "
       "test.Pair.ReadFrom: EOF"},
  };
  for (const Case& c : cases) {
    buffer::Buffer b = buffer::NewReadOnlyBuffer(c.input);
    IOResult res = c.read(b);
    EXPECT_EQ(res.err.Message(), c.want) << c.name << " (Buffer)";
    // Is matches the EOF under the prefixes; on the stream path only the text is compared.
    EXPECT_TRUE(res.err.Is(ErrEOF())) << c.name;

    std::stringstream ss(std::string(c.input.begin(), c.input.end()));
    buffer::BufferedReader br(ss);
    res = c.read(br);
    EXPECT_EQ(res.err.Message(), c.want) << c.name << " (stream)";
  }
}

TEST(Containers, CountTheInputCannotSupplyIsRefusedWithoutLargeStorage) {
  // A count of 2^40 words followed by one word of data: far more than the input holds.
  const uint64_t huge = uint64_t{1} << 40;
  const Bytes input = cat(u64s({huge}), Bytes(8, 1));

  Vector<uint64_t> v;
  buffer::Buffer b = buffer::NewReadOnlyBuffer(input);
  IOResult res = v.ReadFrom(b);
  EXPECT_EQ(res.err.Message(), "buffer.ReadAsUint64Slice[uint64]: EOF");
  // A Buffer knows its remaining length, so the count is refused with no storage reserved at all.
  EXPECT_EQ(v.capacity(), 0u) << "refused before any storage was reserved";

  Matrix<uint64_t> m;
  b = buffer::NewReadOnlyBuffer(input);
  EXPECT_TRUE(m.ReadFrom(b).err.Is(ErrEOF()));
  EXPECT_EQ(m.capacity(), 0u);

  // From a stream the length is unknown: storage stays bounded by the bytes received.
  const size_t bound = (size_t{1} << 20);
  std::stringstream s1(std::string(input.begin(), input.end()));
  Vector<uint64_t> sv;
  EXPECT_TRUE(sv.ReadFrom(s1).err.Is(ErrEOF()));
  EXPECT_LE(sv.capacity() * sizeof(uint64_t), bound);

  std::stringstream s2(std::string(input.begin(), input.end()));
  Matrix<uint64_t> sm;
  EXPECT_TRUE(sm.ReadFrom(s2).err.Is(ErrEOF()));
  // For a Matrix, the bound applies to the row handles, each sized as a std::vector.
  EXPECT_LE(sm.capacity() * sizeof(std::vector<uint64_t>), bound);

  std::stringstream s3(std::string(input.begin(), input.end()));
  Vector<Pair> sp;
  res = sp.ReadFrom(s3);
  EXPECT_TRUE(res.err.Is(ErrEOF()));
  EXPECT_LE(sp.capacity() * sizeof(Pair), bound);
}

// Reading into a value whose storage is already large enough keeps the same allocations, for a
// Vector and for each row of a Matrix.
TEST(Containers, ReadingKeepsStorageThatIsLargeEnough) {
  Vector<uint64_t> v(10, 5);
  const uint64_t* storage = v.data();
  // Count 2, then 7 and 8: the vector shrinks from 10 elements to 2 at the same address.
  ASSERT_TRUE(v.UnmarshalBinary(u64s({2, 7, 8})).ok());
  EXPECT_EQ(v.data(), storage);
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(v, (Vector<uint64_t>{7, 8}));

  Matrix<uint64_t> m{{1, 2, 3}, {4, 5, 6}};
  const auto* rows = m.data();
  const uint64_t* row0 = m[0].data();
  const uint64_t* row1 = m[1].data();
  Matrix<uint64_t> src{{9, 9, 9}, {8, 8, 8}};
  // Rows of equal length are overwritten in place, so neither the row array nor any row moves.
  ASSERT_TRUE(m.UnmarshalBinary(*src.MarshalBinary()).ok());
  EXPECT_TRUE(m.Equal(src));
  EXPECT_EQ(m.data(), rows);
  EXPECT_EQ(m[0].data(), row0);
  EXPECT_EQ(m[1].data(), row1);
}

// Count 1 and one 4-byte element use 12 bytes; the two 0xEE bytes after them are left unread,
// without error.
TEST(Containers, UnmarshalIgnoresTrailingBytes) {
  Vector<uint32_t> v;
  ASSERT_TRUE(v.UnmarshalBinary(cat(u64s({1}), {4, 0, 0, 0, 0xEE, 0xEE})).ok());
  EXPECT_EQ(v, (Vector<uint32_t>{4}));
}

// Lengths must match even when the extra element is zero, and the Matrix check is run in both
// directions.
TEST(Containers, Equal) {
  EXPECT_FALSE((Vector<uint64_t>{1, 2}).Equal(Vector<uint64_t>{1, 2, 0}));
  EXPECT_FALSE((Vector<Pair>{Pair(1, 1)}).Equal(Vector<Pair>{}));
  EXPECT_FALSE((Vector<Pair>{Pair(1, 1)}).Equal(Vector<Pair>{Pair(1, 2)}));
  EXPECT_TRUE((Vector<Pair>{Pair(1, 1)}).Equal(Vector<Pair>{Pair(1, 1)}));

  Matrix<uint64_t> m{{1}, {2}, {3}};
  Matrix<uint64_t> shorter(m.begin(), m.end() - 1);
  EXPECT_FALSE(m.Equal(shorter));
  EXPECT_FALSE(shorter.Equal(m));
  EXPECT_TRUE(m.Equal(m));
  Matrix<uint64_t> other{{1}, {2}, {4}};
  EXPECT_FALSE(m.Equal(other));
}

// CopyNew allocates exactly the size, not the 100 the source reserved, and copies the elements, so
// later writes do not reach the original.
TEST(Containers, CopyNewIsDeepAndExact) {
  Vector<uint64_t> v;
  v.reserve(100);
  v.assign({1, 2, 3});
  Vector<uint64_t> c = v.CopyNew();
  EXPECT_EQ(c.capacity(), 3u);
  c[0] = 9;
  EXPECT_EQ(v[0], 1u);

  Matrix<Pair> m{{Pair(1, 2)}, {Pair(3, 4), Pair(5, 6)}};
  Matrix<Pair> mc = m.CopyNew();
  EXPECT_TRUE(mc.Equal(m));
  // The Matrix copy is deep down to each Pair: changing a field in the copy leaves the source's
  // value 5.
  mc[1][1].a = 0;
  EXPECT_EQ(m[1][1].a, 5u);
}

}  // namespace
}  // namespace lattice::structs
