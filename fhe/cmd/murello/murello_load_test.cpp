// murello as built under many clients of one address (bound to 127.0.0.2) that ask for
// the audit trail and never read it, while a good client on 127.0.0.1 is answered.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "cli/testing/child_process.h"
#include "http/testing/raw_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using http::testing::Exchange;
using http::testing::RawPost;

// The server's defaults that the test leans on.
constexpr int kClientRequests = 8;
constexpr long kBufferedKiB = 256 << 10;

TEST(MurelloLoadTest, UnreadAuditAnswersStayWithinTheBound) {
  char tmpl[] = "/tmp/murello_load_XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  const std::string dir = tmpl;
  {
    cli::testing::ChildProcess server({MURELLO_PATH, "serve", "--http=127.0.0.1:0", "--dir", dir + "/data"},
                                      {"MURELLO_MASTER_SECRET=load-test-secret-0123456789"});
    std::string addr =
        server.WaitForMatch(cli::testing::Stream::kErr, std::regex("Server started at http://127\\.0\\.0\\.1:(\\d+)"), 60s);
    ASSERT_FALSE(addr.empty()) << server.Err();
    const int port = std::stoi(addr);
    const int pid = server.Pid();

    // An audit trail of about 1 MB: 120 requests with the longest texts allowed.
    auto stored = Exchange(port, RawPost("/v1/vault/store", "{\"plaintext\":\"x\"}"), 30s);
    ASSERT_EQ(stored.status, 201) << stored.body;
    std::string id = stored.body.substr(stored.body.find("\"id\":\"") + 6, 16);
    const std::string text(4000, 'r');
    const std::string request =
        RawPost("/v1/vault/request", "{\"record_id\":\"" + id + "\",\"requester\":\"" + text + "\",\"reason\":\"" + text + "\"}");
    for (int i = 0; i < 120; ++i) ASSERT_EQ(Exchange(port, request, 30s).status, 201);
    const std::string audit = "GET /v1/vault/audit HTTP/1.1\r\nHost: x\r\n\r\n";
    auto one = Exchange(port, audit, 30s);
    ASSERT_EQ(one.status, 200);
    ASSERT_GT(one.body.size(), size_t(900) << 10);

    // 400 of them left unread would be 400 MB; one address gets its share.
    http::testing::ResetPeakMemory(pid);
    long before = http::testing::ProcStatusKiB(pid, "VmRSS");
    const int clients = 400;
    http::testing::NonReaders attack(port, "127.0.0.2", clients, audit);
    auto statuses = attack.Statuses(60s);
    EXPECT_EQ(statuses[200], kClientRequests);
    EXPECT_EQ(statuses[429] + statuses[503], clients - kClientRequests);
    EXPECT_EQ(statuses[-1], 0);

    auto t0 = Clock::now();
    EXPECT_EQ(Exchange(port, audit, 20s).body, one.body);
    EXPECT_LT(Clock::now() - t0, 10s);
    long peak = http::testing::ProcStatusKiB(pid, "VmHWM");
    EXPECT_LT(peak - before, kBufferedKiB + (64 << 10)) << "resident " << before << " KiB before, peak " << peak << " KiB";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
