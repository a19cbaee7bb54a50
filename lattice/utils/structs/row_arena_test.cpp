#include "lattice/utils/structs/row_arena.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "lattice/utils/structs/matrix.h"
#include "lattice/utils/structs/row.h"

namespace lattice::structs {
namespace {

using Words = Row<uint64_t>;

// Rows made one after another in a scope sit back to back in 64-byte steps.
bool adjacent(const Words& a, const Words& b) {
  const size_t step = (a.size() * sizeof(uint64_t) + 63) / 64 * 64;
  return reinterpret_cast<const char*>(a.data()) + step == reinterpret_cast<const char*>(b.data());
}

// Arenas are off under the address sanitizer (every row its own allocation there).
class RowArenaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!detail::kRowArenas) GTEST_SKIP() << "row arenas are off in this build";
  }
};

TEST_F(RowArenaTest, RowsInAScopeShareABlockThatLivesUntilTheLastIsFreed) {
  const size_t base = RowArena::LiveBlocks();
  struct Case {
    const char* name;
    bool arenaFirst;  // the arena goes before its rows
  };
  for (const Case& c : {Case{"arena first", true}, Case{"rows first", false}}) {
    auto arena = std::make_unique<RowArena>();
    std::vector<Words> rows;
    {
      RowArena::Scope scope(*arena);
      for (int i = 0; i < 3; ++i) rows.emplace_back(1000, 7);
    }
    Words outside(1000, 7);
    EXPECT_EQ(RowArena::LiveBlocks(), base + 1) << c.name;
    EXPECT_TRUE(adjacent(rows[0], rows[1]) && adjacent(rows[1], rows[2])) << c.name;
    EXPECT_FALSE(adjacent(rows[2], outside)) << c.name;
    EXPECT_EQ(rows[2], std::vector<uint64_t>(1000, 7)) << c.name;
    if (c.arenaFirst) arena.reset();
    rows.pop_back();
    rows.pop_back();
    EXPECT_EQ(RowArena::LiveBlocks(), base + 1) << c.name << ": one row still in the block";
    rows.clear();
    arena.reset();
    EXPECT_EQ(RowArena::LiveBlocks(), base) << c.name;
  }
}

TEST_F(RowArenaTest, RowsMoveSwapGrowAndDieLikeAnyVector) {
  const size_t base = RowArena::LiveBlocks();
  Matrix<uint64_t> m;
  Words heap(4, 1);
  {
    RowArena arena;
    RowArena::Scope scope(arena);
    m.emplace_back(8, 2);
    m.emplace_back(8, 3);
    Matrix<uint64_t> copy = m.CopyNew();  // copies made in the scope come from it too
    EXPECT_TRUE(copy.Equal(m));
  }
  m[0].swap(heap);
  EXPECT_EQ(m[0], std::vector<uint64_t>(4, 1));
  EXPECT_EQ(heap, std::vector<uint64_t>(8, 2));
  m[1].resize(5000, 9);  // grows out of the block onto the heap
  EXPECT_EQ(m[1][7], 3u);
  EXPECT_EQ(m[1][4999], 9u);
  Words moved = std::move(heap);
  EXPECT_EQ(RowArena::LiveBlocks(), base + 1);
  // The last arena row is freed on another thread.
  std::thread([row = std::move(moved)]() mutable { Words().swap(row); }).join();
  EXPECT_EQ(RowArena::LiveBlocks(), base);
}

TEST_F(RowArenaTest, RequestsABlockCannotServeComeFromTheHeap) {
  const size_t base = RowArena::LiveBlocks();
  RowArena arena;
  RowArena::Scope scope(arena);
  Words huge(RowArena::kBlockBytes / sizeof(uint64_t), 1);
  EXPECT_EQ(RowArena::LiveBlocks(), base) << "no block for a row larger than one";
  // Rows past the end of one block start the next.
  std::vector<Words> rows;
  const size_t perBlock = RowArena::kBlockBytes / (1024 * sizeof(uint64_t));
  for (size_t i = 0; i < perBlock + 1; ++i) rows.emplace_back(1024);
  EXPECT_EQ(RowArena::LiveBlocks(), base + 2);
  rows.clear();
  EXPECT_EQ(RowArena::LiveBlocks(), base + 1) << "the current block stays with its arena";
}

TEST_F(RowArenaTest, ScopesNestAndBelongToTheirThread) {
  RowArena outer, inner;
  std::vector<Words> rows;
  RowArena::Scope a(outer);
  rows.emplace_back(16);
  {
    RowArena::Scope b(inner);
    rows.emplace_back(16);
    Words other;
    std::thread([&] { other = Words(16); }).join();  // no scope on that thread
    rows.push_back(std::move(other));
  }
  rows.emplace_back(16);
  EXPECT_FALSE(adjacent(rows[0], rows[1]));
  EXPECT_FALSE(adjacent(rows[1], rows[2]));
  EXPECT_TRUE(adjacent(rows[0], rows[3])) << "the outer arena again after the inner scope";
}

// Threads each filling their own arenas and handing rows to one another for freeing:
// every row reads back what its maker wrote and every block goes in the end.
TEST_F(RowArenaTest, ConcurrentArenasAndCrossThreadFrees) {
  const size_t base = RowArena::LiveBlocks();
  constexpr int kThreads = 4;
  std::vector<std::vector<Words>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        RowArena arena;
        RowArena::Scope scope(arena);
        for (int i = 0; i < 3000; ++i) made[t].emplace_back(1024, static_cast<uint64_t>(t * 10000 + i));
      }
    });
  }
  for (auto& th : threads) th.join();
  threads.clear();
  std::atomic<int> bad{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto& rows = made[(t + 1) % kThreads];
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i][1023] != static_cast<uint64_t>(((t + 1) % kThreads) * 10000 + i % 3000)) ++bad;
      rows.clear();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(RowArena::LiveBlocks(), base);
}

}  // namespace
}  // namespace lattice::structs
