#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fhe/server/test_util.h"

namespace fhe::server {
namespace {

using namespace std::chrono_literals;
using testutil::EvaluateBody;
using testutil::Eventually;
using testutil::HeldRequest;
using testutil::InProcess;
using testutil::RawPost;

// Resident memory may grow after the first request by the scratch of the evaluators
// made for concurrent requests (one each, a few MiB with their answers in flight) and
// the allocator's per-thread arenas; leaks would grow with the request count instead.
constexpr long kRSSGrowthBoundKiB = 64 * 1024;
// Under a sanitizer resident memory grows with the heap the tool has seen (the address
// checker's quarantine of freed blocks, the thread checker's shadow of each new page),
// so the bound says nothing there; the address checker finds leaks itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kRSSBounded = false;
#else
constexpr bool kRSSBounded = true;
#endif

TEST(ServerLoadTest, EightClientsAddingAtOnce) {
  constexpr int kClients = 8;
  constexpr int kPerClient = 2;
  Config cfg;
  cfg.MaxEvaluations = kClients;
  InProcess svc(cfg);

  auto post = [&](const std::string& path, const std::string& body) {
    httplib::Client c("127.0.0.1", svc.Port());
    c.set_read_timeout(120, 0);
    auto res = c.Post(path, body, "application/json");
    return res ? std::make_pair(res->status, res->body) : std::make_pair(-1, std::string());
  };
  auto encrypt = [&](uint64_t v) {
    return post("/encrypt", nlohmann::json{{"value", v}, {"bitWidth", 8}}.dump()).second;
  };

  // The first request: an add, after which the memory baseline is taken.
  auto first = post("/evaluate", EvaluateBody("add", encrypt(1), encrypt(2)));
  ASSERT_EQ(first.first, 200) << first.second;
  ASSERT_EQ(svc.Decrypt(first.second), 3u);
  const long baseline = testutil::RSSKiB();

  std::atomic<int> wrong{0}, failed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kPerClient; ++i) {
        uint64_t a = (37 * c + 11 * i + 200) % 256, b = (53 * c + 7 * i + 90) % 256;
        auto res = post("/evaluate", EvaluateBody("add", encrypt(a), encrypt(b)));
        if (res.first != 200) {
          ++failed;
        } else if (svc.Decrypt(res.second) != (a + b) % 256) {
          ++wrong;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  const long after = testutil::RSSKiB();

  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(ServerTestAccess::EvalPool(*svc.srv).Lent(), 0u);
  EXPECT_LE(ServerTestAccess::EvalPool(*svc.srv).Idle(), static_cast<size_t>(kClients));
  if (kRSSBounded) {
    EXPECT_LE(after - baseline, kRSSGrowthBoundKiB) << "baseline " << baseline << " KiB, after " << after << " KiB";
  }
  std::printf("resident memory: %ld KiB after the first request, %ld KiB after %d adds from %d clients\n",
              baseline, after, kClients * kPerClient, kClients);
}

// One evaluation thread with room for one more: a 256-bit addition (about 1,300 gates,
// tens of seconds) runs, a 4-bit one waits, and the next is refused at once while the
// cheap routes and encryptions answer. Then both clients leave: the waiting one never
// starts and the running one stops at its next gate, giving its evaluator back.
TEST(ServerLoadTest, PastTheQueueRefusedAndLeftWorkStopped) {
  Config cfg;
  cfg.MaxEvaluations = 1;
  cfg.MaxQueuedEvaluations = 1;
  InProcess svc(cfg);
  const auto& queue = ServerTestAccess::EvalQueue(*svc.srv);
  const auto& pool = ServerTestAccess::EvalPool(*svc.srv);
  auto encrypt = [&](int width) {
    httplib::Client c("127.0.0.1", svc.Port());
    return c.Post("/encrypt", nlohmann::json{{"value", 3}, {"bitWidth", width}}.dump(), "application/json")->body;
  };
  std::string wide = encrypt(256), narrow = encrypt(4);

  HeldRequest running(svc.Port(), RawPost("/evaluate", EvaluateBody("add", wide, wide)), "127.0.0.2");
  ASSERT_TRUE(Eventually([&] { return queue.Running() == 1; }));
  HeldRequest waiting(svc.Port(), RawPost("/evaluate", EvaluateBody("add", narrow, narrow)), "127.0.0.2");
  ASSERT_TRUE(Eventually([&] { return queue.Waiting() == 1; }));

  HeldRequest refused(svc.Port(), RawPost("/evaluate", EvaluateBody("add", narrow, narrow)));
  http::testing::Answer a = refused.Read(10s);
  EXPECT_EQ(a.status, 503);
  EXPECT_NE(a.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << a.head;
  EXPECT_NE(a.head.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos) << a.head;
  EXPECT_EQ(a.body, "too many evaluations: 1 running and 1 waiting; retry later\n");
  for (const char* raw : {"GET /health HTTP/1.1\r\nHost: x\r\n\r\n", "OPTIONS /evaluate HTTP/1.1\r\nHost: x\r\n\r\n",
                          "GET /publickey HTTP/1.1\r\nHost: x\r\n\r\n"}) {
    EXPECT_EQ(http::testing::Exchange(svc.Port(), raw, 10s).status, 200) << raw;
  }
  // Encryptions have threads of their own: they never wait behind evaluations.
  HeldRequest encryption(svc.Port(), RawPost("/encrypt", R"({"value":9,"bitWidth":8})"));
  EXPECT_EQ(encryption.Read(10s).status, 200);
  EXPECT_EQ(queue.Running(), 1u);

  waiting.HangUp();
  running.HangUp();
  // The addition alone would hold its evaluator for far longer than this bound.
  EXPECT_TRUE(Eventually([&] { return pool.Lent() == 0 && queue.Running() == 0; }, 10s));
  EXPECT_TRUE(Eventually([&] { return queue.Dropped() == 1 && queue.Waiting() == 0; }));
}

}  // namespace
}  // namespace fhe::server
