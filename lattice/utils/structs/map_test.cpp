/*
 * Tests Map's byte form with a small Pair element: ascending key order after a u32 count, round
 * trips through Buffers and streams, deep copies, reads that merge into existing entries, refusal
 * of repeated or unordered keys, unwrapped EOF on truncated input, nested Vector values, and the
 * panic on a null value. The helpers build the expected bytes by hand so the exact layout is
 * checked.
 */
#include "lattice/utils/structs/map.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "lattice/utils/structs/pair_element_test.h"
#include "lattice/utils/structs/vector.h"

namespace lattice::structs {
namespace {

using testing::Pair;
using Bytes = std::vector<uint8_t>;
using PairMap = Map<uint64_t, Pair>;

PairMap makeMap(std::initializer_list<std::pair<uint64_t, Pair>> entries) {
  PairMap m;
  for (const auto& [k, v] : entries) m.emplace(k, std::make_unique<Pair>(v));
  return m;
}

// One entry's expected bytes: the 8-byte key, then the Pair's two u32 fields, 16 bytes in all.
Bytes entry(uint64_t key, uint32_t a, uint32_t b) {
  buffer::Buffer buf = buffer::NewBufferSize(16);
  // A Buffer grows as it is written: its writes cannot fail.
  (void)buffer::WriteUint64(buf, key);
  (void)buffer::WriteUint32(buf, a);
  (void)buffer::WriteUint32(buf, b);
  return std::move(buf).TakeBytes();
}

// The u32 entry count as four bytes, low byte first.
Bytes count(uint32_t n) { return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}; }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Map, WrittenInKeyOrderWhateverTheInsertionOrder) {
  PairMap m;
  m.emplace(5, std::make_unique<Pair>(50, 51));
  m.emplace(3, std::make_unique<Pair>(30, 31));
  // Inserted 5 before 3, yet std::map orders by key, so 3 is written first; the size is 4 + 2 × 16
  // = 36.
  const Bytes want = cat({count(2), entry(3, 30, 31), entry(5, 50, 51)});
  EXPECT_EQ(m.BinarySize(), 4 + 2 * 16);
  Result<Bytes> got = m.MarshalBinary();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, want);
}

TEST(Map, EmptyMapReachesAPlainStreamCompletely) {
  PairMap empty;
  EXPECT_EQ(empty.BinarySize(), 4);
  std::stringstream ss;
  // An empty map writes only its four zero count bytes, which read back as an empty map.
  IOResult res = empty.WriteTo(ss);
  EXPECT_TRUE(res.err.ok());
  EXPECT_EQ(res.n, 4);
  EXPECT_EQ(ss.str(), std::string(4, '\0'));

  PairMap back;
  EXPECT_TRUE(back.ReadFrom(ss).err.ok());
  EXPECT_TRUE(back.empty());
}

TEST(Map, RoundTripThroughAStreamAndCopyNew) {
  // Key 2^63 checks that order holds across the full unsigned range; three entries make 4 + 3 × 16
  // = 52 bytes read.
  PairMap m = makeMap({{7, Pair(1, 2)}, {1ull << 63, Pair(3, 4)}, {0, Pair(5, 6)}});
  std::stringstream ss;
  ASSERT_TRUE(m.WriteTo(ss).err.ok());
  PairMap back;
  IOResult res = back.ReadFrom(ss);
  ASSERT_TRUE(res.err.ok());
  EXPECT_EQ(res.n, m.BinarySize());
  ASSERT_EQ(back.size(), 3u);
  for (const auto& [k, v] : m) EXPECT_TRUE(back.at(k)->Equal(*v)) << k;

  PairMap copy = m.CopyNew();
  // CopyNew copies each value, so changing the copy leaves m's entry at 1.
  copy.at(7)->a = 99;
  EXPECT_EQ(m.at(7)->a, 1u);
}

TEST(Map, ReadingKeepsEntriesTheInputDoesNotHold) {
  const Bytes input = cat({count(1), entry(7, 70, 71)});
  PairMap keep = makeMap({{7, Pair(1, 1)}, {9, Pair(2, 2)}});
  // The input holds only key 7: it replaces 7 and leaves 9, and in other it is added beside 8.
  ASSERT_TRUE(keep.UnmarshalBinary(input).ok());
  EXPECT_EQ(keep.size(), 2u);
  EXPECT_TRUE(keep.at(7)->Equal(Pair(70, 71))) << "replaced by the input";
  EXPECT_TRUE(keep.at(9)->Equal(Pair(2, 2))) << "kept";

  PairMap other = makeMap({{8, Pair(3, 3)}});
  ASSERT_TRUE(other.UnmarshalBinary(input).ok());
  EXPECT_EQ(other.size(), 2u);
}

// The writer writes strictly ascending keys; a repeated key (which replaced the first
// entry) or keys out of order are refused.
TEST(Map, RepeatedOrUnorderedKeysAreRefused) {
  struct Case {
    Bytes input;
    std::string error;
  };
  const Case cases[] = {
      {cat({count(2), entry(4, 10, 11), entry(4, 20, 21)}),
       "structs.Map: key 4 follows key 4: keys must be strictly ascending"},
      {cat({count(3), entry(1, 1, 1), entry(9, 10, 11), entry(5, 20, 21)}),
       "structs.Map: key 5 follows key 9: keys must be strictly ascending"},
  };
  for (const Case& c : cases) {
    PairMap m;
    EXPECT_EQ(m.UnmarshalBinary(c.input).Message(), c.error);
  }
  PairMap ok;
  // Keys 0 and the largest u64 are strictly ascending as unsigned keys and are accepted.
  EXPECT_TRUE(ok.UnmarshalBinary(cat({count(2), entry(0, 1, 1), entry(~uint64_t{0}, 2, 2)})).ok());
}

TEST(Map, TruncatedInputIsUnwrappedEOFAndTheFailedValueIsNotStored) {
  const Bytes full = cat({count(2), entry(1, 10, 11), entry(2, 20, 21)});
  // Cuts fall inside the count, inside the first key, inside the second key, and on the last value
  // byte; with the Buffer, a cut at 10 leaves 6 bytes, too few for the 2 claimed 8-byte keys, so
  // EOF comes before any entry.
  for (size_t cut : {size_t{2}, size_t{10}, size_t{24}, full.size() - 1}) {
    Bytes input(full.begin(), full.begin() + static_cast<long>(cut));
    PairMap m;
    buffer::Buffer b = buffer::NewReadOnlyBuffer(input);
    IOResult res = m.ReadFrom(b);
    EXPECT_EQ(res.err.Message(), "EOF") << cut;
    EXPECT_FALSE(m.contains(2)) << cut;

    std::stringstream ss(std::string(input.begin(), input.end()));
    PairMap s;
    EXPECT_EQ(s.ReadFrom(ss).err.Message(), "EOF") << cut;
    EXPECT_FALSE(s.contains(2)) << cut;
  }
  // A whole first entry is stored before the second one fails.
  Bytes cut(full.begin(), full.end() - 1);
  std::stringstream ss(std::string(cut.begin(), cut.end()));
  PairMap s;
  EXPECT_TRUE(s.ReadFrom(ss).err);
  EXPECT_TRUE(s.contains(1));
}

TEST(Map, MapOfVectorsNestsItsByteForms) {
  Map<uint64_t, Vector<uint64_t>> m;
  m.emplace(2, std::make_unique<Vector<uint64_t>>(Vector<uint64_t>{1, 2}));
  m.emplace(1, std::make_unique<Vector<uint64_t>>());
  // Each key takes 8, the empty Vector 8, and {1, 2} 8 more plus 16 for its two words.
  EXPECT_EQ(m.BinarySize(), 4 + (8 + 8) + (8 + 8 + 16));
  Result<Bytes> bytes = m.MarshalBinary();
  ASSERT_TRUE(bytes.has_value());
  Map<uint64_t, Vector<uint64_t>> back;
  ASSERT_TRUE(back.UnmarshalBinary(*bytes).ok());
  EXPECT_TRUE(back.at(2)->Equal(Vector<uint64_t>{1, 2}));
  EXPECT_TRUE(back.at(1)->empty());
}

TEST(Map, NullValueIsAProgrammingError) {
  PairMap m;
  // std::map accepts nullptr here; BinarySize reaches it through valueOf, which panics.
  m.emplace(4, nullptr);
  EXPECT_THROW(m.BinarySize(), Panic);
}

}  // namespace
}  // namespace lattice::structs
