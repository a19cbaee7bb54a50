#include "lattice/ring/prefetch_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace lattice::ring {
namespace {

TEST(PrefetchStream, SplitsAndPacesItsLines) {
  std::vector<char> block(64 * 10 + 5);  // ten whole lines and part of an eleventh
  PrefetchStream s(block.data(), block.size());
  EXPECT_EQ(s.Lines(), 11u);
  PrefetchStream front = s.Front(4);
  EXPECT_EQ(front.Lines(), 4u);
  EXPECT_EQ(s.Lines(), 7u);
  EXPECT_EQ(s.Front(100).Lines(), 7u);  // no more than there is
  EXPECT_EQ(s.Lines(), 0u);

  // Four lines over three steps: two, then two, then none left.
  front.Pace(3);
  front.Step();
  EXPECT_EQ(front.Lines(), 2u);
  front.Step();
  EXPECT_EQ(front.Lines(), 0u);
  front.Step();
  EXPECT_EQ(front.Lines(), 0u);

  PrefetchStream empty;
  EXPECT_EQ(empty.Lines(), 0u);
  empty.Pace(8);
  empty.Step();
  EXPECT_EQ(empty.Front(3).Lines(), 0u);
}

}  // namespace
}  // namespace lattice::ring
