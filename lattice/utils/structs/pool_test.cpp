#include "lattice/utils/structs/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace lattice::structs {
namespace {

TEST(SyncPool, FreshBuffersAreZeroFilledAndReturnedOnesKeepTheirData) {
  auto pool = NewSyncPoolUint64(8);
  std::vector<uint64_t> a = pool->Get();
  EXPECT_EQ(a, std::vector<uint64_t>(8, 0));
  a[3] = 42;
  const uint64_t* storage = a.data();
  pool->Put(std::move(a));
  std::vector<uint64_t> b = pool->Get();
  EXPECT_EQ(b.data(), storage);
  EXPECT_EQ(b[3], 42u) << "a borrower clears what it needs cleared";
  EXPECT_EQ(pool->Get(), std::vector<uint64_t>(8, 0)) << "empty again: a new one";
}

TEST(SyncPool, ConcurrentBorrowersNeverShareABuffer) {
  std::shared_ptr<BufferPool<std::vector<uint64_t>>> pool = NewSyncPoolUint64(16);
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::vector<uint64_t> buf = pool->Get();
        for (auto& w : buf) w = static_cast<uint64_t>(t);
        for (auto w : buf)
          if (w != static_cast<uint64_t>(t)) clashes.fetch_add(1);
        pool->Put(std::move(buf));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
}

}  // namespace
}  // namespace lattice::structs
