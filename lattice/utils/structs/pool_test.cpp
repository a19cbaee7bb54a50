#include "lattice/utils/structs/pool.h"

#include "lattice/utils/structs/lease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lattice::structs {
namespace {

TEST(SyncPool, FreshBuffersAreZeroFilledAndReturnedOnesKeepTheirData) {
  auto pool = NewSyncPoolUint64(8);
  Row<uint64_t> a = pool->Get();
  EXPECT_EQ(a, std::vector<uint64_t>(8, 0));
  a[3] = 42;
  const uint64_t* storage = a.data();
  pool->Put(std::move(a));
  Row<uint64_t> b = pool->Get();
  EXPECT_EQ(b.data(), storage);
  EXPECT_EQ(b[3], 42u) << "a borrower clears what it needs cleared";
  EXPECT_EQ(pool->Get(), std::vector<uint64_t>(8, 0)) << "empty again: a new one";
}

TEST(SyncPool, ConcurrentBorrowersNeverShareABuffer) {
  std::shared_ptr<BufferPool<Row<uint64_t>>> pool = NewSyncPoolUint64(16);
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        Row<uint64_t> buf = pool->Get();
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

// A counting pool: which objects came back, and how often.
class CountingPool final : public BufferPool<int> {
 public:
  int Get() override { return next_++; }
  void Put(int object) override { back.push_back(object); }
  std::vector<int> back;

 private:
  int next_ = 1;
};

// A lease gives its object back exactly once: at scope end, on an exception, on Return,
// and after a move only from the lease that holds it.
TEST(Lease, ReturnsItsObjectOnceOnEveryWayOut) {
  CountingPool pool;
  { Lease<int> a = Borrow<int>(pool); }
  try {
    Lease<int> b = Borrow<int>(pool);
    throw std::runtime_error("out");
  } catch (const std::runtime_error&) {
  }
  {
    Lease<int> c = Borrow<int>(pool);
    Lease<int> d = std::move(c);
    EXPECT_FALSE(c.Held());
    EXPECT_EQ(*d, 3);
    d.Return();
    EXPECT_FALSE(d.Held());
    Lease<int> e = Borrow<int>(pool);
    e = Borrow<int>(pool);  // the first of e goes back on the assignment
  }
  EXPECT_EQ(pool.back, (std::vector<int>{1, 2, 3, 4, 5}));
}

// The per-thread front: a thread's objects come back to others once it ends, and a pool
// may go away while another thread's front still holds its objects.
TEST(SyncPool, ThreadFrontsGoBackToTheSharedList) {
  auto pool = NewSyncPoolUint64(4);
  const uint64_t* storage = nullptr;
  std::thread([&] {
    Row<uint64_t> v = pool->Get();
    v[0] = 7;
    storage = v.data();
    pool->Put(std::move(v));
  }).join();
  Row<uint64_t> got = pool->Get();
  EXPECT_EQ(got.data(), storage);
  EXPECT_EQ(got[0], 7u);
  pool->Put(std::move(got));

  std::atomic<bool> put{false}, gone{false};
  std::thread holder([&] {
    auto other = NewSyncPoolUint64(4);
    std::shared_ptr<SyncPool<Row<uint64_t>>> keep = other;
    keep->Put(keep->Get());
    put = true;
    while (!gone) std::this_thread::yield();
  });
  while (!put) std::this_thread::yield();
  gone = true;
  holder.join();  // the front of a pool that is gone is dropped at the thread's end
}

}  // namespace
}  // namespace lattice::structs
