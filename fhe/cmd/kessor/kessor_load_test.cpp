// kessor as built under many clients of one address that misbehave (bound to
// 127.0.0.2), while a good client on 127.0.0.1 is answered: answers left unread, bodies
// held or trickling and connections that stay idle are held within the server's bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "cli/testing/child_process.h"
#include "fhe/server/test_util.h"
#include "http/testing/raw_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using http::testing::Exchange;
using http::testing::RawPost;

constexpr const char* kAttacker = "127.0.0.2";

// The server's defaults that these tests lean on.
constexpr int kClientConnections = 128;
constexpr int kClientRequests = 8;
constexpr long kBufferedKiB = 256 << 10;
// kessor's body limit: two 256-bit operands in base64, and an eighth more.
constexpr size_t kMaxBody = 13107200;

struct LoadedKessor {
  LoadedKessor()
      : port(http::testing::FreePort()),
        program({KESSOR_PATH, "-addr", "127.0.0.1:" + std::to_string(port)}) {
    EXPECT_TRUE(program.WaitFor(cli::testing::Stream::kErr, "kessor listening on", 60s)) << program.Err();
  }
  // The good client's health check, and how long it took.
  std::pair<int, Clock::duration> Health() const {
    auto t0 = Clock::now();
    int status = Exchange(port, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n", 20s).status;
    return {status, Clock::now() - t0};
  }
  int port;
  cli::testing::ChildProcess program;
};

std::string encrypt256() { return RawPost("/encrypt", "{\"value\":1,\"bitWidth\":256}"); }

TEST(KessorLoadTest, UnreadAnswersStayWithinTheBound) {
  LoadedKessor k;
  const int pid = k.program.Pid();
  // The workers' first encryptions grow the heap once; what follows is measured.
  std::vector<std::future<int>> warm;
  for (int i = 0; i < kClientRequests; ++i) {
    warm.push_back(std::async(std::launch::async, [&] { return Exchange(k.port, encrypt256(), 120s).status; }));
  }
  for (auto& f : warm) ASSERT_EQ(f.get(), 200);
  http::testing::ResetPeakMemory(pid);
  long before = http::testing::ProcStatusKiB(pid, "VmRSS");

  // 200 answers of 4.4 MB left unread would be 880 MB. One address gets its share of
  // connections (the rest 503 at once) and of requests in flight (the rest 429).
  const int clients = 200;
  http::testing::NonReaders attack(k.port, kAttacker, clients, encrypt256());
  ASSERT_EQ(attack.Connected(), size_t(clients));
  auto statuses = attack.Statuses(120s);
  EXPECT_EQ(statuses[200], kClientRequests);
  EXPECT_EQ(statuses[429] + statuses[503], clients - kClientRequests);
  EXPECT_GE(statuses[503], 1);
  EXPECT_LE(statuses[503], clients - kClientConnections);
  EXPECT_EQ(statuses[-1], 0);

  auto [status, took] = k.Health();
  EXPECT_EQ(status, 200);
  EXPECT_LT(took, 10s);
  long peak = http::testing::ProcStatusKiB(pid, "VmHWM");
  EXPECT_LT(peak - before, kBufferedKiB + (64 << 10)) << "resident " << before << " KiB before, peak " << peak << " KiB";
}

TEST(KessorLoadTest, OneAddressHoldsNoMoreThanItsShareOfBodies) {
  LoadedKessor k;
  using fhe::server::testutil::HeldRequest;
  // Eight bodies of the largest size, each but its last byte: 100 MiB of the 256 MiB
  // bound, held by one address until the body deadline.
  const std::string head = "POST /evaluate HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kMaxBody) +
                           "\r\nExpect: 100-continue\r\n\r\n";
  const std::string held = head + std::string(kMaxBody - 1, ' ');
  const auto t0 = Clock::now();
  std::vector<std::unique_ptr<HeldRequest>> holders;
  for (int i = 0; i < kClientRequests; ++i) holders.push_back(std::make_unique<HeldRequest>(k.port, held, kAttacker));
  // A ninth is refused at its head, its body neither asked for nor read.
  HeldRequest ninth(k.port, head, kAttacker);
  EXPECT_EQ(ninth.Read(20s).status, 429);

  // Another address is served as ever.
  auto timed = [&](const std::string& raw) {
    auto t = Clock::now();
    auto a = Exchange(k.port, raw, 60s);
    std::printf("%s: %d in %lld ms\n", raw.substr(0, raw.find(" HTTP")).c_str(), a.status,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count()));
    return a;
  };
  EXPECT_EQ(timed("GET /health HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
  auto a = timed(RawPost("/encrypt", "{\"value\":20,\"bitWidth\":8}"));
  auto b = timed(RawPost("/encrypt", "{\"value\":22,\"bitWidth\":8}"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(timed(RawPost("/evaluate", fhe::server::testutil::EvaluateBody("add", a.body, b.body))).status, 200);
  // The bodies were held all along (their deadline is 30 s after their heads).
  if (Clock::now() - t0 < 25s) {
    for (auto& h : holders) EXPECT_EQ(h->Read(0ms).status, -1);
  }
}

TEST(KessorLoadTest, FreedBodiesGoBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers bring their own allocator, which keeps freed blocks (the address
  // checker's quarantine) and which the trim of the system's allocator does not reach.
  GTEST_SKIP() << "resident memory is the sanitizer allocator's here";
#endif
  LoadedKessor k;
  const int pid = k.program.Pid();
  const std::string held = "POST /evaluate HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kMaxBody) +
                           "\r\n\r\n" + std::string(kMaxBody - 1, ' ');
  const long before = http::testing::ProcStatusKiB(pid, "VmRSS");
  // The allocator maps the first large blocks on their own and returns them when they
  // are freed; later ones come from its heaps, and stay there unless given back.
  long left = 0;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<fhe::server::testutil::HeldRequest>> holders;
    for (int i = 0; i < kClientRequests; ++i) {
      holders.push_back(std::make_unique<fhe::server::testutil::HeldRequest>(k.port, held, kAttacker));
    }
    holders.clear();
    for (auto t0 = Clock::now(); Clock::now() - t0 < 10s; std::this_thread::sleep_for(100ms)) {
      left = http::testing::ProcStatusKiB(pid, "VmRSS") - before;
      if (left < (32 << 10)) break;
    }
  }
  // 100 MiB of bodies were held each time.
  EXPECT_LT(left, 32 << 10) << "resident " << before << " KiB before, " << left << " KiB more after";
}

TEST(KessorLoadTest, SlowBodiesAndIdleConnectionsKeepNobodyOut) {
  LoadedKessor k;
  const int clients = 150;
  // Idle connections past one address's share are refused at once.
  {
    http::testing::NonReaders idle(k.port, kAttacker, clients, "");
    auto statuses = idle.Statuses(20s, clients - kClientConnections);
    EXPECT_EQ(statuses[503], clients - kClientConnections);
    auto [status, took] = k.Health();
    EXPECT_EQ(status, 200);
    EXPECT_LT(took, 10s);
  }
  // Bodies announced at 100 kB that come a byte every 2 s: refused past the share, and
  // the rest cut once the body's grace has passed, long before its 30 s deadline.
  auto t0 = Clock::now();
  http::testing::Tricklers slow(k.port, clients, 2s,
                                "POST /encrypt HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n", kAttacker);
  ASSERT_EQ(slow.Connected(), size_t(clients));
  auto [status, took] = k.Health();
  EXPECT_EQ(status, 200);
  EXPECT_LT(took, 10s);
  while (slow.Ended() < size_t(clients) && Clock::now() - t0 < 25s) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(slow.Ended(), size_t(clients));
  EXPECT_LT(Clock::now() - t0, 25s);
}

}  // namespace
