/*
 * Tests Buffer against hand-traced offsets. They cover all-or-nothing writes, Peek and Discard
 * near the end, and reads that pass unwritten bytes. They also check in-place commits through
 * AvailableBuffer, writes through a view into caller bytes, the read-only buffer's refusals, moves
 * of an owned buffer, and TakeBytes.
 */
#include "lattice/utils/buffer/buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace lattice::buffer {
namespace {

// Bytes 1..n are nonzero, so they stand apart from the zero fill.
std::vector<uint8_t> iota(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t{1});
  return v;
}

TEST(Buffer, WritePastSizeFailsAndKeepsOffset) {
  Buffer b = NewBufferSize(10);
  ASSERT_TRUE(b.Write(iota(8)).err.ok());
  // 8 + 3 exceeds 10, so the whole write is refused.
  IOResult res = b.Write(iota(3));
  EXPECT_EQ(res.err.Message(), "buffer too small");
  EXPECT_EQ(res.n, 0);
  EXPECT_EQ(b.WriteOffset(), 8u);
  EXPECT_EQ(b.Available(), 2u);
  // The two bytes that still fit are taken.
  EXPECT_TRUE(b.Write(iota(2)).err.ok());
  EXPECT_EQ(b.Available(), 0u);
}

TEST(Buffer, PeekAndDiscardAtTheEnd) {
  std::vector<uint8_t> bytes = iota(6);
  Buffer b = NewBuffer(bytes);
  ASSERT_EQ(b.Discard(4).n, 4);

  // off 4 of 6 with 4 requested leaves bytes 5 and 6, plus EOF.
  PeekResult p = b.Peek(4);
  EXPECT_EQ(p.err.Message(), "EOF");
  EXPECT_EQ(std::vector<uint8_t>(p.bytes.begin(), p.bytes.end()), (std::vector<uint8_t>{5, 6}));
  EXPECT_EQ(b.ReadOffset(), 4u) << "Peek must not consume";

  IOResult d = b.Discard(4);
  EXPECT_EQ(d.n, 2);
  EXPECT_EQ(d.err.Message(), "EOF");
  EXPECT_EQ(b.Size(), 0u);
}

TEST(Buffer, ReadRunsToTheEndOfTheArrayWhateverWasWritten) {
  Buffer b = NewBufferSize(6);
  ASSERT_TRUE(b.Write(std::vector<uint8_t>{9, 8}).err.ok());
  // Size is size_ - off_, 6, although only 2 bytes were written.
  EXPECT_EQ(b.Size(), 6u);
  EXPECT_EQ(b.Bytes().size(), 6u);

  std::vector<uint8_t> out(4);
  IOResult res = b.Read(out);
  EXPECT_EQ(res.n, 4);
  EXPECT_TRUE(res.err.ok());
  // The trailing zeros are the fill of NewBufferSize.
  EXPECT_EQ(out, (std::vector<uint8_t>{9, 8, 0, 0}));

  res = b.Read(out);
  EXPECT_EQ(res.n, 2);
  EXPECT_EQ(res.err.Message(), "EOF");

  b.Reset();
  EXPECT_EQ(b.WriteOffset(), 0u);
  EXPECT_EQ(b.ReadOffset(), 0u);
  EXPECT_EQ(b.Bytes()[0], 9) << "Reset keeps the contents";
}

TEST(Buffer, AvailableBufferIsCommittedInPlace) {
  Buffer b = NewBufferSize(8);
  ASSERT_TRUE(b.Write(std::vector<uint8_t>{1}).err.ok());
  std::span<uint8_t> room = b.AvailableBuffer();
  ASSERT_EQ(room.size(), 7u);
  room[0] = 42;
  room[1] = 43;
  // room.first(2) starts at the write offset, so Write only commits it, moving n from 1 to 3.
  IOResult res = b.Write(room.first(2));
  EXPECT_EQ(res.n, 2);
  EXPECT_EQ(b.WriteOffset(), 3u);
  EXPECT_EQ(b.Bytes()[1], 42);
  EXPECT_EQ(b.Bytes()[2], 43);
}

TEST(Buffer, ViewWritesIntoCallerBytesAndReadOnlyViewRefusesWrites) {
  std::vector<uint8_t> bytes(4, 0);
  Buffer b = NewBuffer(bytes);
  ASSERT_TRUE(b.Write(std::vector<uint8_t>{7, 7}).err.ok());
  // The view writes straight into the caller's vector.
  EXPECT_EQ(bytes[1], 7);

  const std::vector<uint8_t> input{1, 2, 3};
  Buffer ro = NewReadOnlyBuffer(input);
  EXPECT_EQ(ro.Available(), 0u);
  EXPECT_EQ(ro.Write(std::vector<uint8_t>{1}).err.Message(), "buffer too small");
  // Reset keeps a read-only buffer's write offset at its end.
  ro.Reset();
  EXPECT_EQ(ro.Available(), 0u);
  EXPECT_EQ(ro.Size(), 3u);
}

TEST(Buffer, MoveKeepsOwnedBytesAndTakeBytesReturnsThemAll) {
  Buffer a = NewBufferSize(5);
  ASSERT_TRUE(a.Write(std::vector<uint8_t>{1, 2}).err.ok());
  // After the move, b's pointer follows the moved storage, so the next write lands at offset 2.
  Buffer b = std::move(a);
  ASSERT_TRUE(b.Write(std::vector<uint8_t>{3}).err.ok());
  // TakeBytes returns all 5 bytes, including the 2 never written.
  EXPECT_EQ(std::move(b).TakeBytes(), (std::vector<uint8_t>{1, 2, 3, 0, 0}));
}

}  // namespace
}  // namespace lattice::buffer
