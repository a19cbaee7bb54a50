// Tests of kessor as built: each starts the executable on a free loopback port, talks
// to it over HTTP and checks its log lines, its answers and its exit status.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/testing/child_process.h"
#include "fhe/server/request.h"
#include "fhe/server/test_util.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fhe::server::testutil::AttackerAddress;
using fhe::server::testutil::EvaluateBody;
using fhe::server::testutil::Head;
using fhe::server::testutil::HeldRequest;
using fhe::server::testutil::RawPost;
using http::testing::Exchange;

// kessor started with args, its standard output and error collected as they come.
struct Program : cli::testing::ChildProcess {
  explicit Program(std::vector<std::string> args) : ChildProcess(withPath(std::move(args))) {}
  static std::vector<std::string> withPath(std::vector<std::string> args) {
    args.insert(args.begin(), KESSOR_PATH);
    return args;
  }
  // Waits until standard error holds text; false after the time-out.
  bool WaitForErr(const std::string& text, std::chrono::milliseconds timeout = 60s) {
    return WaitFor(cli::testing::Stream::kErr, text, timeout);
  }
};

// The log lines of err without their date prefix; every line must have one.
std::vector<std::string> logLines(const std::string& err) {
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(start, end - start);
    std::smatch m;
    lines.push_back(std::regex_match(line, m, prefix) ? m[1].str() : "UNDATED: " + line);
    start = end + 1;
  }
  return lines;
}

// A started kessor on a free loopback port, ready for requests.
struct Kessor {
  // The listening line comes once the address is bound: requests may follow at once.
  explicit Kessor(std::vector<std::string> extra = {}) : port(http::testing::FreePort()), program(args(extra)) {
    EXPECT_TRUE(program.WaitForErr("kessor listening on")) << program.Err();
  }
  std::vector<std::string> args(std::vector<std::string> extra) {
    std::vector<std::string> a{"-addr", "127.0.0.1:" + std::to_string(port)};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    return c;
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }

  int port;
  Program program;
};

std::string encryptBody(uint64_t v, int width) {
  return "{\"value\":" + std::to_string(v) + ",\"bitWidth\":" + std::to_string(width) + "}";
}

// The CPU time, user and system, that process pid has used so far.
std::chrono::milliseconds cpuTime(int pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return {};
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // After the name in parentheses: the state, then fields 4 to 13, then utime and stime.
  const char* p = std::strrchr(buf, ')');
  unsigned long long utime = 0, stime = 0;
  if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return {};
  return std::chrono::milliseconds((utime + stime) * 1000 / static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK)));
}

// Waits, within a generous bound, until pid uses less than a tenth of a core over half a
// second; returns its CPU time then.
std::optional<std::chrono::milliseconds> cpuOnceIdle(int pid) {
  auto last = cpuTime(pid);
  for (auto end = Clock::now() + 60s; Clock::now() < end;) {
    std::this_thread::sleep_for(500ms);
    auto now = cpuTime(pid);
    if (now - last < 50ms) return now;
    last = now;
  }
  return std::nullopt;
}

std::string rawGet(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

TEST(KessorTest, StartServeAndStopOnSigterm) {
  Kessor k;
  auto c = k.Client();
  auto health = c.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "{\"parties\":0,\"status\":\"ok\",\"threshold\":false}\n");
  EXPECT_EQ(c.Get("/threshold/parties")->status, 404);
  EXPECT_EQ(c.Get("/decrypt")->status, 501);

  k.program.Signal(SIGTERM);
  EXPECT_EQ(k.program.Wait(15s), 0);
  EXPECT_EQ(k.program.Out(), "kessor stopped\n");
  std::vector<std::string> want{
      "orvan kessor starting...",   "  Address: " + k.Address(),   "  Threshold mode: false",
      "kessor listening on " + k.Address(), "Shutting down kessor...",
  };
  EXPECT_EQ(logLines(k.program.Err()), want);
}

TEST(KessorTest, ThresholdModeWithPartiesAndSigint) {
  Kessor k({"-threshold", "-parties=4", "-data", "/nonexistent/kessor-data"});
  auto c = k.Client();
  EXPECT_EQ(c.Get("/health")->body, "{\"parties\":4,\"status\":\"ok\",\"threshold\":true}\n");
  auto parties = c.Get("/threshold/parties");
  auto pk = c.Get("/publickey");
  ASSERT_TRUE(parties && pk);
  EXPECT_EQ(parties->status, 200);
  std::string key = fhe::server::EncodeBase64(std::vector<uint8_t>(pk->body.begin(), pk->body.end()));
  std::string want = "[";
  for (int i = 0; i < 4; ++i) {
    want += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i) + ",\"publicKey\":\"" + key + "\"}";
  }
  EXPECT_EQ(parties->body, want + "]\n");
  auto dec = c.Get("/decrypt");
  EXPECT_EQ(dec->status, 400);
  EXPECT_EQ(dec->body, "Use /threshold/decrypt for threshold mode\n");
  auto tdec = c.Get("/threshold/decrypt");
  EXPECT_EQ(tdec->status, 501);
  EXPECT_EQ(tdec->body, "Threshold decryption requires MPC coordination\n");

  k.program.Signal(SIGINT);
  EXPECT_EQ(k.program.Wait(15s), 0);
  EXPECT_EQ(k.program.Out(), "kessor stopped\n");
  auto lines = logLines(k.program.Err());
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[2], "  Threshold mode: true");
  EXPECT_EQ(lines[3], "  Parties: 4");
  EXPECT_EQ(lines[4], "kessor listening on " + k.Address());
  EXPECT_EQ(::access("/nonexistent/kessor-data", F_OK), -1);
}

TEST(KessorTest, ZeroParties) {
  Kessor k({"-threshold", "-parties", "0"});
  auto c = k.Client();
  EXPECT_EQ(c.Get("/threshold/parties")->body, "[]\n");
  EXPECT_EQ(c.Get("/health")->body, "{\"parties\":0,\"status\":\"ok\",\"threshold\":true}\n");
}

TEST(KessorTest, RoutesAnswersAndStatuses) {
  Kessor k;
  auto c = k.Client();

  // OPTIONS anywhere: the three CORS headers and an empty body.
  for (const char* path : {"/evaluate", "/nowhere"}) {
    auto res = c.Options(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), "Content-Type");
  }
  for (const char* path : {"/encrypt", "/evaluate"}) {
    auto res = c.Get(path);
    EXPECT_EQ(res->status, 405);
    EXPECT_EQ(res->body, "POST required\n");
  }
  EXPECT_EQ(c.Post("/health", "", "text/plain")->body, c.Get("/health")->body);
  auto verify = c.Post("/verify", "{\"proof\":\"x\"}", "application/json");
  EXPECT_EQ(verify->body, "{\"message\":\"ZK verification placeholder\",\"verified\":false}\n");
  EXPECT_EQ(c.Get("/publickey")->get_header_value("Content-Type"), "application/octet-stream");

  // Widths: 0, 1, 7 and absent give 32 bits of euint32; 8 gives euint8.
  struct Width {
    std::string body;
    uint32_t bits;
    int type;
  };
  for (const auto& w : std::vector<Width>{{encryptBody(300, 8), 8, 2},
                                          {encryptBody(5, 0), 32, 4},
                                          {encryptBody(5, 1), 32, 4},
                                          {encryptBody(5, 7), 32, 4},
                                          {"{\"value\":5}", 32, 4}}) {
    auto res = c.Post("/encrypt", w.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << w.body;
    EXPECT_EQ(Head(res->body), std::make_pair(w.bits, w.type)) << w.body;
  }
  // 4-bit operands keep the circuits short.
  std::string a = c.Post("/encrypt", encryptBody(12, 4), "application/json")->body;
  std::string b = c.Post("/encrypt", encryptBody(5, 4), "application/json")->body;
  std::string w8 = c.Post("/encrypt", encryptBody(1, 8), "application/json")->body;

  // Operations: width and type of the answer (the in-process tests decrypt them).
  struct Op {
    std::string op;
    uint32_t bits;
    int type;
  };
  for (const auto& op : std::vector<Op>{{"add", 4, 1}, {"sub", 4, 1}, {"eq", 1, 0}, {"lt", 1, 0}}) {
    auto res = c.Post("/evaluate", EvaluateBody(op.op, a, b), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << op.op << ": " << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(Head(res->body), std::make_pair(op.bits, op.type)) << op.op;
  }
  struct Bad {
    std::string body;
    int status;
    std::string text;
  };
  for (const auto& bad : std::vector<Bad>{
           {"{\"op\":\"mul\",\"left\":\"AAAA\"}", 400, "invalid left ciphertext\n"},
           {EvaluateBody("mul", a, "junk"), 400, "unsupported operation: mul\n"},
           {EvaluateBody("add", a, w8), 500, "type mismatch: euint4 vs euint8\n"},
           {EvaluateBody("add", a.substr(0, a.size() / 2), b), 400, "invalid left ciphertext\n"},
           {EvaluateBody("add", a, std::string("\0\0\0\0\2", 5)), 400,
            "invalid right ciphertext: the operand has no bits\n"},
       }) {
    auto res = c.Post("/evaluate", bad.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, bad.status) << bad.text;
    EXPECT_EQ(res->body, bad.text);
  }
  // Whatever kind of error the JSON reader raises (a syntax error, a number beyond a
  // double), the body is malformed: 400 with the reader's text.
  struct Unreadable {
    std::string path, body, text;
  };
  for (const auto& u : std::vector<Unreadable>{
           {"/encrypt", "{\"value\":1e400}", "[json.exception.out_of_range.406] number overflow parsing '1e400'\n"},
           {"/encrypt", "{\"value\":1" + std::string(400, '0') + "}",
            "[json.exception.out_of_range.406] number overflow parsing '1" + std::string(400, '0') + "'\n"},
           {"/evaluate", "{\"op\":\"add\",\"bitWidth\":-1e400}",
            "[json.exception.out_of_range.406] number overflow parsing '-1e400'\n"},
           {"/encrypt", "{\"value\":1",
            "[json.exception.parse_error.101] parse error at line 1, column 11: syntax error while parsing object - "
            "unexpected end of input; expected '}'\n"},
       }) {
    auto res = c.Post(u.path, u.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << u.body;
    EXPECT_EQ(res->body, u.text);
  }
  // A body of 64 MiB: refused unread, 413.
  auto big = c.Post("/evaluate", std::string(64 << 20, ' '), "application/json");
  if (big) {
    EXPECT_EQ(big->status, 413);
    EXPECT_EQ(big->body, "request body too large\n");
  }
  // ...and one of 20 MiB, which the service reads and drops, so the client always sees it.
  big = c.Post("/evaluate", std::string(20 << 20, ' '), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(big->body, "request body too large\n");
}

TEST(KessorTest, ThroughCurl) {
  Kessor k;
  std::string cmd = std::string(CURL_PATH) + " -s -i -X OPTIONS http://" + k.Address() + "/anything; " + CURL_PATH +
                    " -s -w ' %{http_code}' http://" + k.Address() + "/health; " + CURL_PATH +
                    " -s -o /dev/null -w ' %{http_code} %{size_download} %{content_type}' -d '" + encryptBody(300, 8) +
                    "' http://" + k.Address() + "/encrypt";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string got;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) got.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_NE(got.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("Content-Length: 0\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("{\"parties\":0,\"status\":\"ok\",\"threshold\":false}\n 200"), std::string::npos) << got;
  EXPECT_NE(got.find(" 200 "), std::string::npos) << got;
  EXPECT_NE(got.find("application/octet-stream"), std::string::npos) << got;
}

TEST(KessorTest, ShutdownWaitsForARequestInFlightDespiteASecondSignal) {
  Kessor k;
  auto c = k.Client();
  std::string a = c.Post("/encrypt", encryptBody(7, 4), "application/json")->body;
  std::string b = c.Post("/encrypt", encryptBody(9, 4), "application/json")->body;
  const std::string eq = EvaluateBody("eq", a, b);
  // A 4-bit comparison: 7 gates. Its CPU time, measured on a first run, sets when the
  // signals go on the second: a third of the way through its work, so that what is left
  // stays well within the 10-second deadline however slow the build (a sanitizer's
  // included), as long as the whole comparison takes under 15 s.
  const int pid = k.program.Pid();
  auto before = cpuTime(pid);
  ASSERT_EQ(c.Post("/evaluate", eq, "application/json")->status, 200);
  const auto third = (cpuTime(pid) - before) / 3;
  before = cpuTime(pid);
  auto inFlight = std::async(std::launch::async, [&] {
    auto res = k.Client().Post("/evaluate", eq, "application/json");
    return res ? std::make_pair(res->status, Head(res->body)) : std::make_pair(-1, std::make_pair(0u, -1));
  });
  while (cpuTime(pid) - before < third && inFlight.wait_for(1ms) == std::future_status::timeout) {
  }
  ASSERT_EQ(inFlight.wait_for(0s), std::future_status::timeout) << "answered before the signals";
  k.program.Signal(SIGTERM);
  ASSERT_TRUE(k.program.WaitForErr("Shutting down kessor...", 5s));
  k.program.Signal(SIGINT);
  auto answer = inFlight.get();
  EXPECT_EQ(answer.first, 200);
  EXPECT_EQ(answer.second, std::make_pair(1u, 0));
  EXPECT_EQ(k.program.Wait(15s), 0);
  EXPECT_EQ(k.program.Out(), "kessor stopped\n");
  EXPECT_EQ(k.program.Err().find("Server shutdown error"), std::string::npos) << k.program.Err();
}

// A 256-bit addition (about 1,300 gates, tens of seconds) outlasts the 10-second
// deadline, beside clients that trickle their heads: at the deadline the connections
// are closed, the addition stops at its next gate, and kessor ends with status 1 and
// says why.
TEST(KessorTest, ShutdownDeadlineAbandonsWhatIsLeftAndSaysSo) {
  Kessor k;
  auto c = k.Client();
  std::string a = c.Post("/encrypt", encryptBody(7, 256), "application/json")->body;
  auto before = cpuTime(k.program.Pid());
  HeldRequest inFlight(k.port, RawPost("/evaluate", EvaluateBody("add", a, a)), "127.0.0.2");
  http::testing::Tricklers slow(k.port, 8, 1s);
  while (cpuTime(k.program.Pid()) - before < 100ms) std::this_thread::sleep_for(5ms);
  auto t0 = Clock::now();
  k.program.Signal(SIGTERM);
  EXPECT_EQ(k.program.Wait(60s), 1);
  auto took = Clock::now() - t0;
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 20s);
  std::printf("stopped %lld ms after the signal\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(k.program.Out(), "kessor stopped\n");
  auto lines = logLines(k.program.Err());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Shutting down kessor...");
  EXPECT_TRUE(
      std::regex_match(lines.back(), std::regex(R"(Server shutdown error: shutdown deadline passed: \d+ requests abandoned)")))
      << lines.back();
  EXPECT_EQ(inFlight.Read(5s).status, -1) << "closed without an answer";
}

TEST(KessorTest, TakenPort) {
  // A second kessor on the address of a running one is refused the address, with the
  // system's reason, and says nothing of listening.
  Kessor first;
  Program second({"-addr", first.Address()});
  EXPECT_EQ(second.Wait(60s), 1);
  std::vector<std::string> want{
      "orvan kessor starting...",
      "  Address: " + first.Address(),
      "  Threshold mode: false",
      "HTTP server error: listen tcp " + first.Address() + ": Address already in use",
  };
  EXPECT_EQ(logLines(second.Err()), want);
  EXPECT_EQ(second.Out(), "");
  EXPECT_EQ(Exchange(first.port, rawGet("/health"), 10s).status, 200);
}

TEST(KessorTest, RefusalsBeforeAnyKey) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errHas;
  };
  std::vector<Case> cases{
      {{"-threshold", "-parties", "-3"}, 1,
       "Failed to create server: failed to init threshold: number of parties must not be negative, got -3\n"},
      // The party count is bounded before anything is allocated for it.
      {{"-threshold", "-parties", "9223372036854775807"}, 1,
       "Failed to create server: failed to init threshold: number of parties must be at most 255 (the non-zero points "
       "of a threshold split over GF(2^8)), got 9223372036854775807\n"},
      {{"-threshold", "-parties", "100000000000"}, 1, "must be at most 255 (the non-zero points of a threshold split over GF(2^8)), got 100000000000\n"},
      {{"-threshold", "-parties", "256"}, 1, "must be at most 255 (the non-zero points of a threshold split over GF(2^8)), got 256\n"},
      {{"-nosuchflag"}, 2, "Usage of kessor:\n"},
      {{"-parties", "many"}, 2, "Usage of kessor:\n"},
      {{"-h"}, 0, "  -addr string\n    \tHTTP server address (default \":8448\")\n"},
      // A word that is not a flag, and every flag after it, would go unheard.
      {{"127.0.0.1:9000"}, 2, "unexpected argument 127.0.0.1:9000\nUsage of kessor:\n"},
      {{"extra", "-addr", "127.0.0.1:0"}, 2, "unexpected argument extra\nUsage of kessor:\n"},
      {{"-addr", "127.0.0.1:0", "-threshold", "5"}, 2, "unexpected argument 5\nUsage of kessor:\n"},
  };
  for (const auto& c : cases) {
    Program p(c.args);
    EXPECT_EQ(p.Wait(30s), c.status) << c.args[0];
    EXPECT_NE(p.Err().find(c.errHas), std::string::npos) << p.Err();
    EXPECT_EQ(p.Err().find("listening"), std::string::npos);
  }
}

// The party count is read in threshold mode only: without it, the counts that threshold
// mode refuses start the service too, with no parties and no parties line, as scripts
// that pass -parties whatever the mode rely on.
TEST(KessorTest, PartyCountIsReadInThresholdModeOnly) {
  for (const char* count : {"256", "-1", "9223372036854775807"}) {
    Kessor k({"-parties", count});
    auto health = k.Client().Get("/health");
    ASSERT_TRUE(health) << count;
    EXPECT_EQ(health->body, "{\"parties\":0,\"status\":\"ok\",\"threshold\":false}\n") << count;
    k.program.Signal(SIGTERM);
    EXPECT_EQ(k.program.Wait(15s), 0) << count;
    EXPECT_EQ(k.program.Err().find("Parties:"), std::string::npos) << count;
  }
}

TEST(KessorTest, LogsThePortTheSystemChose) {
  Program p({"-addr", "127.0.0.1:0"});
  std::string port =
      p.WaitForMatch(cli::testing::Stream::kErr, std::regex(R"(kessor listening on 127\.0\.0\.1:(\d+)\n)"), 60s);
  ASSERT_NE(port, "") << p.Err();
  ASSERT_NE(port, "0");
  EXPECT_EQ(Exchange(std::stoi(port), rawGet("/health"), 10s).status, 200);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(15s), 0);
}

// Every evaluator busy and the queue full (kessor has one evaluator per hardware thread
// and as many places in the queue): the next evaluations are refused at once, and the
// cheap answers come as from an idle service.
TEST(KessorTest, CheapAnswersDoNotWaitForEvaluations) {
  Kessor k;
  auto c = k.Client();
  // 16-bit additions: 77 gates, tenths of a second each even on a fast machine, and
  // bodies small enough that the server holds twice as many as it has hardware threads.
  std::string a = c.Post("/encrypt", encryptBody(40000, 16), "application/json")->body;
  const std::string add = RawPost("/evaluate", EvaluateBody("add", a, a));
  const size_t evaluators = std::max(1u, std::thread::hardware_concurrency());
  const size_t accepted = 2 * evaluators, extra = 2;
  std::vector<std::unique_ptr<HeldRequest>> held;
  for (size_t i = 0; i < accepted + extra; ++i) {
    held.push_back(std::make_unique<HeldRequest>(k.port, add, AttackerAddress(i)));
  }

  auto refusals = [&] {
    size_t n = 0;
    for (auto& h : held) {
      http::testing::Answer ans = h->Read(1ms);
      if (ans.status != 503) continue;
      ++n;
      EXPECT_NE(ans.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << ans.head;
      // A page may read when to try again.
      EXPECT_NE(ans.head.find("\r\nAccess-Control-Expose-Headers: Retry-After\r\n"), std::string::npos) << ans.head;
      EXPECT_EQ(ans.body, "too many evaluations: " + std::to_string(evaluators) + " running and " +
                              std::to_string(evaluators) + " waiting; retry later\n");
    }
    return n;
  };
  // The refused ones are answered without waiting for any evaluation.
  size_t refused = 0;
  for (auto end = Clock::now() + 20s; refused < extra && Clock::now() < end;) refused = refusals();
  EXPECT_EQ(refused, extra);

  for (const std::string& raw : {rawGet("/health"), rawGet("/publickey"), rawGet("/nowhere"),
                                 std::string("OPTIONS /evaluate HTTP/1.1\r\nHost: x\r\n\r\n"),
                                 std::string("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: x\r\n\r\n")}) {
    auto t0 = Clock::now();
    http::testing::Answer ans = Exchange(k.port, raw, 10s);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    EXPECT_GE(ans.status, 200) << raw;
    // An idle service answers within a millisecond; this bound holds on a loaded machine.
    EXPECT_LT(took, 2s) << raw;
    std::printf("%s: %d in %lld ms beside %zu evaluations\n", raw.substr(0, raw.find('\r')).c_str(), ans.status,
                static_cast<long long>(took.count()), accepted);
  }
  EXPECT_EQ(refusals(), extra) << "an evaluation ended while the queue was being filled";
}

// Clients that send additions and hang up at once: the service drops what has not
// started, stops what has at its next gate, and goes idle long before the work would
// have ended (16 additions of 32 bits take some 25 CPU-seconds).
TEST(KessorTest, ClientsThatHangUpLeaveTheServiceIdle) {
  Kessor k;
  auto c = k.Client();
  std::string a = c.Post("/encrypt", encryptBody(70000, 32), "application/json")->body;
  const std::string add = RawPost("/evaluate", EvaluateBody("add", a, a));
  const int pid = k.program.Pid();
  auto before = cpuTime(pid);
  for (size_t i = 0; i < 16; ++i) HeldRequest(k.port, add, AttackerAddress(i));
  auto idle = cpuOnceIdle(pid);
  ASSERT_TRUE(idle) << "still busy a minute after its clients left";
  auto used = *idle - before;
  EXPECT_LT(used, 5s);
  std::printf("CPU time used after 16 clients sent 32-bit additions and hung up: %lld ms\n",
              static_cast<long long>(used.count()));
  EXPECT_EQ(Exchange(k.port, rawGet("/health"), 10s).status, 200);
}

// Clients that end their side once their requests are sent (shutdown for writing, as
// `nc -N` does) still read: each gets the answers to what it sent, in order, then the
// end of the connection.
TEST(KessorTest, ClientsThatEndTheirSideGetTheirAnswers) {
  Kessor k;
  auto c = k.Client();
  const std::string a = c.Post("/encrypt", encryptBody(20, 8), "application/json")->body;
  const std::string health = "{\"parties\":0,\"status\":\"ok\",\"threshold\":false}\n";
  struct Case {
    const char* name;
    std::string sent;
    std::vector<size_t> sizes;  // of the answers' bodies, each of status 200
  };
  const std::vector<Case> cases{
      {"health", rawGet("/health"), {health.size()}},
      {"health, HTTP/1.0", "GET /health HTTP/1.0\r\n\r\n", {health.size()}},
      {"public key", rawGet("/publickey"), {16562}},
      {"4-bit encryption", RawPost("/encrypt", encryptBody(3, 4)), {5 + 17034 * 4}},
      {"8-bit addition", RawPost("/evaluate", EvaluateBody("add", a, a)), {5 + 17034 * 8}},
      {"pipelined", rawGet("/health") + RawPost("/encrypt", encryptBody(3, 8)) + rawGet("/health"),
       {health.size(), 5 + 17034 * 8, health.size()}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    auto t0 = Clock::now();
    std::string got = http::testing::RoundTrip(k.port, t.sent, 60s, true);
    EXPECT_LT(Clock::now() - t0, 30s) << "the connection did not end";
    std::vector<http::testing::Answer> answers = http::testing::ParseAnswers(got);
    ASSERT_EQ(answers.size(), t.sizes.size()) << got.substr(0, 200);
    for (size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i].status, 200) << answers[i].head;
      EXPECT_EQ(answers[i].body.size(), t.sizes[i]);
    }
    if (t.sizes[0] == health.size()) {
      EXPECT_EQ(answers[0].body, health);
    }
  }
}

// Clients that misbehave, against one kessor: each is refused or outlasted within
// bounds while other clients are answered.
class KessorHostileClientsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { k = new Kessor(); }
  static void TearDownTestSuite() {
    delete k;
    k = nullptr;
  }
  static http::testing::Answer health() { return Exchange(k->port, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n", 10s); }
  static inline Kessor* k = nullptr;
};

TEST_F(KessorHostileClientsTest, TricklingClientsDelayNobody) {
  http::testing::Tricklers slow(k->port, 64, 1s);
  ASSERT_EQ(slow.Connected(), 64u);
  auto t0 = Clock::now();
  EXPECT_EQ(health().status, 200);
  EXPECT_LT(Clock::now() - t0, 3s);
}

TEST_F(KessorHostileClientsTest, HeaderFloodIsRefusedUnkept) {
  int pid = k->program.Pid();
  http::testing::ResetPeakMemory(pid);
  long before = http::testing::ProcStatusKiB(pid, "VmRSS");
  std::string got = http::testing::SendWhileReading(k->port, "GET /health HTTP/1.1\r\nHost: x\r\n", "X-Flood: 1\r\n",
                                                    200000, "\r\n", 60s);
  long peak = http::testing::ProcStatusKiB(pid, "VmHWM");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << got.substr(0, 200);
  EXPECT_LT(peak - before, 64 * 1024) << "resident " << before << " KiB before, peak " << peak << " KiB";
  EXPECT_EQ(health().status, 200);
}

TEST_F(KessorHostileClientsTest, ChunkedBodyPastTheLimitIsRefused) {
  // Chunks of 64 KiB: 16 MiB, over the limit (the widest operands take 11 MB), is read,
  // dropped and refused on a connection that stays usable; 64 MiB, past twice the limit,
  // is refused long before its end.
  std::string chunk = "10000\r\n" + std::string(65536, ' ') + "\r\n";
  const std::string head = "POST /evaluate HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t chunks : {256, 1024}) {
    size_t sent = 0;
    std::string got = http::testing::SendWhileReading(k->port, head, chunk, chunks, "0\r\n\r\n", 60s, &sent);
    auto a = http::testing::ParseAnswer(got);
    EXPECT_EQ(a.status, 413) << got.substr(0, 200);
    EXPECT_EQ(a.body, "request body too large\n");
    EXPECT_EQ(a.head.find("Connection: close") == std::string::npos, chunks == 256) << a.head;
    if (chunks == 1024) {
      EXPECT_LT(sent, size_t(48) << 20);
    }
  }
  EXPECT_EQ(health().status, 200);
}

TEST_F(KessorHostileClientsTest, PostWithoutBodyOrLengthIsAnsweredAtOnce) {
  auto t0 = Clock::now();
  auto a = Exchange(k->port, "POST /verify HTTP/1.1\r\nHost: x\r\n\r\n", 10s);
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"message\":\"ZK verification placeholder\",\"verified\":false}\n");
}

// What a strict client and a browser's page read: keep-alive for HTTP/1.0, Host, Date,
// methods no route serves, and the CORS headers on the HTTP layer's own answers.
TEST_F(KessorHostileClientsTest, AnswersOrdinaryClientsCanRead) {
  auto cors = [](const http::testing::Answer& a) {
    return a.head.find("\r\nAccess-Control-Allow-Origin: *\r\n") != std::string::npos &&
           a.head.find("\r\nAccess-Control-Expose-Headers: Retry-After\r\n") != std::string::npos;
  };
  {
    // Three HTTP/1.0 requests on one connection, none waiting for the 5 s idle time-out.
    http::testing::Conversation conv(k->port);
    for (int i = 0; i < 3; ++i) {
      auto t0 = Clock::now();
      conv.Send("GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
      http::testing::Answer a = conv.Next(10s);
      EXPECT_LT(Clock::now() - t0, 2500ms);
      EXPECT_EQ(a.status, 200);
      EXPECT_NE(a.head.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << a.head;
    }
    auto t0 = Clock::now();
    conv.Send("GET /health HTTP/1.0\r\n\r\n");
    EXPECT_NE(conv.Next(10s).head.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_TRUE(conv.Ended(10s));
    EXPECT_LT(Clock::now() - t0, 2500ms);
  }
  struct Case {
    std::string raw;
    int status;
    std::string body;
  };
  const std::vector<Case> cases{
      {"GET /health HTTP/1.1\r\n\r\n", 400, "Bad Request\n"},
      {"GET /health HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n", 400, "Bad Request\n"},
      {"GET /health HTTP/1.1\r\nHost: x y\r\n\r\n", 400, "Bad Request\n"},
      {"PROPFIND /health HTTP/1.1\r\nHost: x\r\n\r\n", 501, "Not Implemented\n"},
      {"FOO /health HTTP/1.1\r\nHost: x\r\n\r\n", 501, "Not Implemented\n"},
      {"get /health HTTP/1.1\r\nHost: x\r\n\r\n", 501, "Not Implemented\n"},
      {"CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\n\r\n", 501, "Not Implemented\n"},
      {"GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200,
       "{\"parties\":0,\"status\":\"ok\",\"threshold\":false}\n"},
      {"GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n", 404, "404 page not found\n"},
  };
  // One connection: none of these ends it.
  http::testing::Conversation conv(k->port);
  for (const auto& c : cases) {
    conv.Send(c.raw);
    http::testing::Answer a = conv.Next(10s);
    EXPECT_EQ(a.status, c.status) << c.raw;
    EXPECT_EQ(a.body, c.body) << c.raw;
    EXPECT_TRUE(http::testing::HasIMFDate(a.head)) << a.head;
    EXPECT_TRUE(cors(a)) << a.head;
  }
  // CONNECT is never a success, and the layer's own refusals are dated and readable.
  for (const std::string& raw : {std::string("CONNECT /health HTTP/1.1\r\nHost: x\r\n\r\n"),
                                 "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
                                 "GET /health HTTP/1.1\r\nHost: x\r\nX: " + std::string(65 << 10, 'a') + "\r\n\r\n"}) {
    http::testing::Answer a = Exchange(k->port, raw, 10s);
    EXPECT_GE(a.status, 400) << raw.substr(0, 40);
    EXPECT_TRUE(http::testing::HasIMFDate(a.head)) << a.head;
    EXPECT_TRUE(cors(a)) << a.head;
  }
  // Eight requests in flight from one address, their bodies held back: the ninth is
  // refused 429, readable by a page.
  const std::string from = AttackerAddress(40);
  std::vector<std::unique_ptr<HeldRequest>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<HeldRequest>(
        k->port, "POST /encrypt HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n", from));
  }
  http::testing::Answer refused;
  for (auto end = Clock::now() + 20s; refused.status != 429 && Clock::now() < end;) {
    refused = Exchange(k->port, rawGet("/health"), 10s, from.c_str());
  }
  EXPECT_EQ(refused.status, 429);
  EXPECT_TRUE(http::testing::HasIMFDate(refused.head)) << refused.head;
  EXPECT_TRUE(cors(refused)) << refused.head;
  // The layer's own refusals of HEAD: the head alone, with the length of what it leaves
  // out, and then the connection's end.
  const http::testing::RefusedHead heads[] = {
      {"HEAD /health HTTP/1.1\r\nHost: x\r\n\r\n", from.c_str(), "429 Too Many Requests", 18},
      {"HEAD /health HTTP/1.1\r\nHost: x\r\n" + http::testing::HeaderLines(101) + "\r\n", nullptr,
       "431 Request Header Fields Too Large", 32},
  };
  for (const auto& h : heads) {
    std::string got = http::testing::RoundTrip(k->port, h.raw, 10s, false, h.from);
    EXPECT_TRUE(http::testing::HeadAlone(got, h)) << got;
    EXPECT_TRUE(cors({.status = 0, .head = got, .body = ""})) << got;
  }
}

}  // namespace
