/*
 * Runs an HTTPServer on a free loopback port around a stub handler and checks each bound it
 * promises from outside, through real client sockets: body limits by length and by chunks,
 * malformed and overlong request lines, handler exceptions, read and write time-outs per phase,
 * the worker bound, shutdown with a deadline, and listen-address errors. Running ties a server's
 * life to one test. The handler records the last request in Seen, along with the most handlers
 * that ran at once, and tests read these after their clients finish.
 */
#include "fhe/server/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "fhe/server/test_util.h"

namespace fhe::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the stub handler saw of the last request.
struct Seen {
  // Guards last, which handler threads write while a test may read it.
  std::mutex mu;
  Request last;
  // running counts handlers inside the stub right now. maxRunning keeps the highest value running
  // ever reached, which the worker test compares with Workers.
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
};

// A server on a free loopback port around a handler that echoes what it was given,
// sleeps on "/sleep" and throws on "/throw".
struct Running {
  // Port 0 asks for a free port, read back through Port(). Serve blocks, so it runs on its own
  // thread and its result is kept in serving.
  explicit Running(HTTPOptions opts) : server(makeHandler(), opts) {
    Error err = server.Listen("127.0.0.1:0");
    EXPECT_FALSE(err) << err.Message();
    serving = std::async(std::launch::async, [this] { return server.Serve(); });
  }
  // A test may already have shut the server down and taken serving's result with get(), which
  // leaves the future invalid, so the wait is skipped then. Shutdown's own error is ignored here.
  ~Running() {
    (void)server.Shutdown(Clock::now() + 10s);
    if (serving.valid()) serving.wait();
  }

  Handler makeHandler() {
    return [this](const Request& r, Response& w) {
      int now = ++seen.running;
      int prev = seen.maxRunning.load();
      // Raises maxRunning to now unless another thread has already stored a higher value.
      // compare_exchange_weak reloads prev when it fails, so the loop ends once the stored peak is
      // at least now.
      while (now > prev && !seen.maxRunning.compare_exchange_weak(prev, now)) {
      }
      {
        std::lock_guard lock(seen.mu);
        seen.last = r;
      }
      if (r.path == "/sleep") std::this_thread::sleep_for(400ms);
      // A 32 MiB answer is far more than the socket buffers take, so writing it blocks while the
      // client reads nothing, which the write time-out test relies on.
      if (r.path == "/large") {
        w.body.assign(size_t(32) << 20, 'x');
        --seen.running;
        return;
      }
      // The count drops before the throw, so a failing request still leaves running accurate for
      // later ones.
      --seen.running;
      if (r.path == "/throw") throw std::runtime_error("secret detail");
      const char* state = r.bodyState == Request::BodyState::Read       ? "read"
                          : r.bodyState == Request::BodyState::TooLarge ? "too large"
                                                                        : "unreadable";
      w.SetHeader("Content-Type", std::string(kTextContentType));
      w.body = r.method + " " + r.path + " " + std::to_string(r.body.size()) + " " + state + "\n";
    };
  }

  Seen seen;
  HTTPServer server;
  std::future<Error> serving;
};

// Small limits keep the tests fast: a 1000-byte body limit, half-second time-outs, two workers and
// four queued connections.
HTTPOptions smallOptions() {
  HTTPOptions o;
  o.MaxBodyBytes = 1000;
  o.ReadTimeout = 500ms;
  o.WriteTimeout = 500ms;
  o.Workers = 2;
  o.MaxQueued = 4;
  return o;
}

TEST(HTTPServerTest, BodiesWithinAndBeyondTheLimit) {
  Running s(smallOptions());
  httplib::Client c("127.0.0.1", s.server.Port());
  struct Case {
    const char* name;
    std::string method;
    size_t size;
    bool chunked;
    std::string want;
  };
  // With a limit of 1000, a body of 1000 is read and 1001 is refused. The chunked 1900 is under
  // twice the limit, so it is read and dropped, and the client still gets an answer reporting a
  // body size of 0.
  std::vector<Case> cases{
      {"at the limit", "POST", 1000, false, "POST /x 1000 read\n"},
      {"one over, by length", "POST", 1001, false, "POST /x 0 too large\n"},
      {"over, chunked", "POST", 1900, true, "POST /x 0 too large\n"},
      {"within, chunked", "POST", 900, true, "POST /x 900 read\n"},
      {"PUT bodies are never read", "PUT", 50, false, "PUT /x 0 unreadable\n"},
  };
  for (const auto& tc : cases) {
    std::string body(tc.size, 'a');
    auto send = [&]() -> httplib::Result {
    if (tc.chunked) {
      // Hands the body over in pieces of at most 300 bytes from the offset the client asks for,
      // and ends the chunked body with done once off reaches the end. For 900 bytes that is three
      // pieces, then done.
      auto provider = [&](size_t off, httplib::DataSink& sink) {
        size_t n = std::min<size_t>(300, body.size() - off);
        if (n == 0) {
          sink.done();
        } else {
          sink.write(body.data() + off, n);
        }
        return true;
      };
      return c.Post("/x", provider, "text/plain");
    } else if (tc.method == "PUT") {
      return c.Put("/x", body, "text/plain");
    }
    return c.Post("/x", body, "text/plain");
    };
    auto res = send();
    ASSERT_TRUE(res) << tc.name << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200) << tc.name;
    EXPECT_EQ(res->body, tc.want) << tc.name;
  }
}

TEST(HTTPServerTest, OversizedBodyIsNotReadAndTheConnectionCloses) {
  Running s(smallOptions());
  // A declared length of a gigabyte: the answer comes at once and the connection ends
  // without the server waiting for (or storing) the body.
  std::string head =
      "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n" + std::string(100, 'a');
  // A billion declared bytes is far past twice the limit, so the server answers without reading
  // the body. The time bound shows it did not wait for the body.
  auto t0 = Clock::now();
  std::string got = testutil::RoundTrip(s.server.Port(), head, 5s);
  EXPECT_LT(Clock::now() - t0, 4s);
  EXPECT_NE(got.find("200 OK"), std::string::npos) << got;
  EXPECT_NE(got.find("POST /big 0 too large\n"), std::string::npos) << got;
}

TEST(HTTPServerTest, LibraryErrorsAndThrowsAnswerPlainText) {
  Running s(smallOptions());
  // An unknown method is refused with a 400 whose body is plain text. Below, the 9000-byte target
  // exceeds the 8 KiB request-line limit, and only a 4xx status is required for it.
  std::string got = testutil::RoundTrip(s.server.Port(), "BREW / HTTP/1.1\r\nHost: x\r\n\r\n", 5s);
  EXPECT_NE(got.find("400 Bad Request"), std::string::npos) << got;
  EXPECT_NE(got.find("\r\n\r\nBad Request\n"), std::string::npos) << got;

  std::string longUri = "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  got = testutil::RoundTrip(s.server.Port(), longUri, 5s);
  EXPECT_NE(got.find("HTTP/1.1 4"), std::string::npos) << got.substr(0, 100);

  httplib::Client c("127.0.0.1", s.server.Port());
  auto res = c.Get("/throw");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "internal error\n");
  // The handler's exception text must not reach the client in this header.
  EXPECT_EQ(res->get_header_value("EXCEPTION_WHAT"), "");
}

TEST(HTTPServerTest, StalledRequestIsCutAtTheReadTimeout) {
  Running s(smallOptions());
  // Half a request head, then nothing: the connection is closed about ReadTimeout later
  // although every byte arrives well within any per-call wait.
  auto t0 = Clock::now();
  std::string got = testutil::RoundTrip(s.server.Port(), "GET /x HTTP/1.1\r\nHo", 5s);
  auto took = Clock::now() - t0;
  // The lower bound, just under the 500 ms ReadTimeout, shows the cut came from the time-out and
  // not from an early close. The absent echo shows the handler never ran.
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 4s);
  EXPECT_EQ(got.find("GET /x"), std::string::npos) << got;
}

TEST(HTTPServerTest, ClientThatDoesNotReadIsCutAtTheWriteTimeout) {
  HTTPOptions o = smallOptions();
  o.Workers = 1;
  Running s(o);
  // The only worker writes 32 MiB to a client that reads nothing; once the write
  // time-out passes the worker is free for the next client, long before that client
  // lets go.
  auto stuck = std::async(std::launch::async, [&] {
    testutil::SendAndHold(s.server.Port(), "GET /large HTTP/1.1\r\nHost: x\r\n\r\n", 5s);
  });
  // Gives the holding client time to be accepted and take the only worker before the second client
  // connects.
  std::this_thread::sleep_for(100ms);
  auto t0 = Clock::now();
  httplib::Client c("127.0.0.1", s.server.Port());
  c.set_read_timeout(10, 0);
  auto res = c.Get("/x");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "GET /x 0 read\n");
  // Under 3 s, while the holding client keeps its socket for 5 s, so the 500 ms write time-out
  // must have freed the worker.
  EXPECT_LT(Clock::now() - t0, 3s);
  stuck.wait();
}

TEST(HTTPServerTest, WorkersBoundTheHandlersRunningAtOnce) {
  Running s(smallOptions());
  std::vector<std::future<int>> clients;
  // Six clients are exactly two workers plus four queued connections. Each holds a handler for 400
  // ms, so a peak of exactly two shows both that the bound holds and that it is reached.
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::async(std::launch::async, [&] {
      httplib::Client c("127.0.0.1", s.server.Port());
      c.set_read_timeout(10, 0);
      auto res = c.Get("/sleep");
      return res ? res->status : -1;
    }));
  }
  for (auto& f : clients) EXPECT_EQ(f.get(), 200);
  EXPECT_EQ(s.seen.maxRunning.load(), 2);
}

TEST(HTTPServerTest, ShutdownLetsRequestsInProgressFinish) {
  Running s(smallOptions());
  // An idle keep-alive connection does not hold shutdown up.
  httplib::Client idle("127.0.0.1", s.server.Port());
  idle.set_keep_alive(true);
  ASSERT_TRUE(idle.Get("/x"));

  auto inFlight = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", s.server.Port());
    auto res = c.Get("/sleep");
    return res ? res->body : std::string("failed");
  });
  // Lets the /sleep request reach the handler, so that Shutdown finds it in progress.
  std::this_thread::sleep_for(100ms);
  auto t0 = Clock::now();
  Error err = s.server.Shutdown(Clock::now() + 5s);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_LT(Clock::now() - t0, 4s);
  // The request running at shutdown still gets its full answer.
  EXPECT_EQ(inFlight.get(), "GET /sleep 0 read\n");
  Error served = s.serving.get();
  EXPECT_TRUE(served.Is(ErrServerClosed())) << served.Message();
  // No new connections are taken.
  httplib::Client late("127.0.0.1", s.server.Port());
  // Once Serve has returned, no connection is answered, so this request fails.
  EXPECT_FALSE(late.Get("/x"));
}

TEST(HTTPServerTest, ShutdownReportsAPassedDeadline) {
  Running s(smallOptions());
  auto inFlight = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", s.server.Port());
    return static_cast<bool>(c.Get("/sleep"));
  });
  std::this_thread::sleep_for(100ms);
  // 50 ms is shorter than what remains of the 400 ms sleep, so Shutdown reports the deadline, yet
  // the request still completes afterwards.
  Error err = s.server.Shutdown(Clock::now() + 50ms);
  EXPECT_EQ(err.Message(), "shutdown deadline exceeded");
  EXPECT_TRUE(inFlight.get());
}

TEST(HTTPServerTest, TakenPortAndBadAddresses) {
  int port = 0;
  // holder keeps a listening socket on port, so the server's bind of the same address fails with
  // the system's message.
  int holder = testutil::ListenLoopback(&port);
  ASSERT_GE(holder, 0);
  std::string addr = "127.0.0.1:" + std::to_string(port);

  HTTPServer srv([](const Request&, Response&) {}, smallOptions());
  Error err = srv.Listen(addr);
  EXPECT_EQ(err.Message(), "listen tcp " + addr + ": Address already in use");
  ::close(holder);

  struct Case {
    std::string address, want;
  };
  // A bare number lacks the colon, a service name is not taken as a port, and 65536 is past the
  // largest port.
  for (const auto& c : std::vector<Case>{
           {"8448", "listen tcp: address 8448: missing port in address"},
           {":http", "listen tcp: address :http: invalid port"},
           {":65536", "listen tcp: address :65536: invalid port"},
       }) {
    HTTPServer s2([](const Request&, Response&) {}, smallOptions());
    EXPECT_EQ(s2.Listen(c.address).Message(), c.want);
  }
  // An empty host becomes every interface, and the brackets around an IPv6 host are removed.
  auto hp = SplitHostPort(":8448");
  ASSERT_TRUE(hp);
  EXPECT_EQ(hp->first, "0.0.0.0");
  EXPECT_EQ(hp->second, 8448);
  hp = SplitHostPort("[::1]:80");
  ASSERT_TRUE(hp);
  EXPECT_EQ(hp->first, "::1");
}

}  // namespace
}  // namespace fhe::server
