#include "fhe/server/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fhe::server {
namespace {

struct Scratch {
  explicit Scratch(int i = 0) : id(i) {}
  int id;
  std::atomic<int> users{0};  // more than one at a time would be a fault
};

TEST(PoolTest, LeasesComeBackOnEveryPathAndAreReused) {
  std::atomic<int> made{0};
  Pool<Scratch> pool([&] { return std::make_unique<Scratch>(made++); }, 4);
  {
    auto a = pool.Get();
    auto b = pool.Get();
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(pool.Lent(), 2u);
  }
  EXPECT_EQ(pool.Lent(), 0u);
  EXPECT_EQ(pool.Idle(), 2u);
  // A throw while the lease is held gives it back too.
  EXPECT_THROW(
      {
        auto c = pool.Get();
        throw std::runtime_error("handler failed");
      },
      std::runtime_error);
  EXPECT_EQ(pool.Lent(), 0u);
  EXPECT_EQ(made.load(), 2);  // the free list served the third lease
}

TEST(PoolTest, AFailingMakerLeavesNoLeaseBehind) {
  bool fail = true;
  Pool<Scratch> pool(
      [&]() -> std::unique_ptr<Scratch> {
        if (fail) throw std::runtime_error("no memory");
        return std::make_unique<Scratch>();
      },
      1);
  EXPECT_THROW(pool.Get(), std::runtime_error);
  fail = false;
  EXPECT_NO_THROW(pool.Get());  // would wait forever had the failed Get kept its slot
}

TEST(PoolTest, ManyThreadsNeverShareAnObjectAndStayWithinTheBound) {
  Pool<Scratch> pool([] { return std::make_unique<Scratch>(); }, 3);
  std::atomic<int> out{0}, maxOut{0}, shared{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto s = pool.Get();
        if (++s->users != 1) ++shared;
        int now = ++out;
        int prev = maxOut.load();
        while (now > prev && !maxOut.compare_exchange_weak(prev, now)) {
        }
        std::this_thread::yield();
        --out;
        --s->users;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.load(), 0);
  EXPECT_LE(maxOut.load(), 3);
  EXPECT_LE(pool.Idle(), 3u);
}

}  // namespace
}  // namespace fhe::server
