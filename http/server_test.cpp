#include "http/server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "http/testing/raw_client.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lattice::Error;
using testing::Exchange;
using testing::RoundTrip;

// What the stub handler saw.
struct Seen {
  std::mutex mu;
  Request last;
  std::vector<Responder> deferred;  // guarded by mu
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<int> calls{0};
  std::atomic<int> cancelled{0};  // "/wait" handlers that saw their flag
  std::atomic<int> finished{0};   // "/wait" and "/ignore" handlers that returned
  std::atomic<int> holding{0};    // "/hold" handlers waiting
  std::atomic<int> released{0};   // "/hold" handlers let go, and not yet gone
};

// A server on a free loopback port around a handler that echoes what it was given,
// sleeps on "/sleep", answers 32 MiB on "/large" and throws on "/throw". "/defer" leaves
// its Responder in seen.deferred; "/wait" waits for its cancel flag (10 s at most),
// "/ignore" sleeps 3 s whatever its flag says and "/hold" waits, whatever its flag says,
// until the test lets one go (10 s at most).
struct Running {
  explicit Running(Options opts) : server(makeHandler(), std::move(opts)) {
    auto l = Listen("127.0.0.1:0");
    EXPECT_TRUE(l) << l.error().Message();
    port = l->Port();
    serving = std::async(std::launch::async, [this, l = std::move(*l)]() mutable { return server.Serve(std::move(l)); });
  }
  ~Running() {
    (void)server.Shutdown(Clock::now() + 10s);
    if (serving.valid()) serving.wait();
  }

  Handler makeHandler() {
    return [this](const Request& r, Response& w) {
      int now = ++seen.running;
      int prev = seen.maxRunning.load();
      while (now > prev && !seen.maxRunning.compare_exchange_weak(prev, now)) {
      }
      {
        std::lock_guard lock(seen.mu);
        seen.last = r;
      }
      ++seen.calls;
      if (r.path == "/sleep") std::this_thread::sleep_for(400ms);
      --seen.running;
      if (r.path == "/defer") {
        std::lock_guard lock(seen.mu);
        seen.deferred.push_back(w.Defer());
        return;
      }
      if (r.path == "/hold") {
        ++seen.holding;
        for (auto t0 = Clock::now(); Clock::now() - t0 < 10s; std::this_thread::sleep_for(5ms)) {
          int left = seen.released.load();
          if (left > 0 && seen.released.compare_exchange_strong(left, left - 1)) break;
        }
        --seen.holding;
        return;
      }
      if (r.path == "/wait" || r.path == "/ignore") {
        for (auto t0 = Clock::now(); Clock::now() - t0 < (r.path == "/wait" ? 10s : 3s);) {
          if (r.path == "/wait" && r.Cancelled()) {
            ++seen.cancelled;
            break;
          }
          std::this_thread::sleep_for(10ms);
        }
        ++seen.finished;
        return;
      }
      if (r.path == "/large") {
        w.body.assign(size_t(32) << 20, 'x');
        return;
      }
      if (r.path == "/throw") throw std::runtime_error("secret detail");
      const char* state = r.bodyState == Request::BodyState::Read       ? "read"
                          : r.bodyState == Request::BodyState::TooLarge ? "too large"
                                                                        : "unreadable";
      w.SetHeader("Content-Type", std::string(kTextContentType));
      w.body = r.method + " " + r.path + " " + std::to_string(r.body.size()) + " " + state + "\n";
    };
  }

  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    return c;
  }

  Seen seen;
  Server server;
  int port = 0;
  std::future<Error> serving;
};

Options smallOptions() {
  Options o;
  o.MaxBodyBytes = 1000;
  o.HeaderTimeout = 500ms;
  o.BodyTimeout = 500ms;
  o.WriteTimeout = 500ms;
  o.Workers = 2;
  o.MaxQueued = 4;
  return o;
}

TEST(ServerTest, BodiesWithinAndBeyondTheLimit) {
  Running s(smallOptions());
  auto c = s.Client();
  struct Case {
    const char* name;
    std::string method;
    size_t size;
    bool chunked;
    std::string want;
  };
  std::vector<Case> cases{
      {"at the limit", "POST", 1000, false, "POST /x 1000 read\n"},
      {"one over, by length", "POST", 1001, false, "POST /x 0 too large\n"},
      {"over, chunked", "POST", 1900, true, "POST /x 0 too large\n"},
      {"within, chunked", "POST", 900, true, "POST /x 900 read\n"},
      {"PUT bodies are read like any other", "PUT", 50, false, "PUT /x 50 read\n"},
  };
  for (const auto& tc : cases) {
    std::string body(tc.size, 'a');
    auto send = [&]() -> httplib::Result {
      if (tc.chunked) {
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

TEST(ServerTest, OversizedBodyIsNotReadAndTheConnectionCloses) {
  Running s(smallOptions());
  // A declared length of a gigabyte: the answer comes at once and the connection ends
  // without the server waiting for (or storing) the body.
  std::string head =
      "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n" + std::string(100, 'a');
  auto t0 = Clock::now();
  std::string got = RoundTrip(s.port, head, 5s);
  EXPECT_LT(Clock::now() - t0, 4s);
  EXPECT_NE(got.find("200 OK"), std::string::npos) << got;
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("POST /big 0 too large\n"), std::string::npos) << got;
}

TEST(ServerTest, RefusalsAndThrowsAnswerPlainText) {
  Running s(smallOptions());
  struct Case {
    const char* name;
    std::string raw;
    int status;
    std::string body;
  };
  std::string headers;
  for (int i = 0; i < 101; ++i) headers += "X-" + std::to_string(i) + ": 1\r\n";
  const std::vector<Case> cases{
      {"long request line", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414, "URI Too Long\n"},
      {"101 header lines", "GET / HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n", 431,
       "Request Header Fields Too Large\n"},
      {"65 KiB of header", "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(65 << 10, 'v') + "\r\n\r\n", 431,
       "Request Header Fields Too Large\n"},
      {"unknown coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: br\r\n\r\n", 501, "Not Implemented\n"},
      {"bad chunk", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n", 400, "Bad Request\n"},
      {"throwing handler", "GET /throw HTTP/1.1\r\nHost: x\r\n\r\n", 500, "internal error\n"},
  };
  for (const auto& c : cases) {
    auto a = Exchange(s.port, c.raw, 5s);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.body) << c.name;
    EXPECT_NE(a.head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << c.name;
    // What follows a refused request cannot be trusted: the connection ends.
    EXPECT_EQ(a.head.find("Connection: close\r\n") != std::string::npos, c.status != 500) << c.name;
    EXPECT_EQ(a.head.find("secret"), std::string::npos) << c.name;
  }
  // The service still answers.
  EXPECT_EQ(Exchange(s.port, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n", 5s).body, "GET /x 0 read\n");
}

TEST(ServerTest, ErrorAnswersOfTheServersOwnChoosing) {
  Options o = smallOptions();
  o.ErrorAnswer = [](int status, Response& w) {
    w.status = status;
    w.SetHeader("Content-Type", "application/json");
    w.body = "{\"status\":" + std::to_string(status) + "}\n";
  };
  Running s(o);
  auto a = Exchange(s.port, "GET / HTTP/1.1\r\nHost: x\r\nA b: c\r\n\r\n", 5s);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "{\"status\":400}\n");
  EXPECT_EQ(Exchange(s.port, "GET /throw HTTP/1.1\r\nHost: x\r\n\r\n", 5s).body, "{\"status\":500}\n");
}

TEST(ServerTest, KeepAlivePipeliningAndBodilessPosts) {
  Running s(smallOptions());
  // Three requests in one write: three answers in order on one connection, the last
  // closing it as asked. A POST without length or coding has no body and waits for none.
  std::string got = RoundTrip(s.port,
                              "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyz"
                              "POST /b HTTP/1.1\r\nHost: x\r\n\r\n"
                              "HEAD /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                              5s);
  size_t a = got.find("POST /a 3 read\n"), b = got.find("POST /b 0 read\n");
  EXPECT_NE(a, std::string::npos) << got;
  EXPECT_NE(b, std::string::npos) << got;
  EXPECT_LT(a, b);
  // The HEAD answer has the length of the GET body and no body.
  EXPECT_TRUE(got.ends_with("Content-Length: 15\r\nConnection: close\r\n\r\n")) << got;

  auto t0 = Clock::now();
  auto answer = Exchange(s.port, "POST /empty HTTP/1.1\r\nHost: x\r\n\r\n", 5s);
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_EQ(answer.body, "POST /empty 0 read\n");
  EXPECT_EQ(answer.head.find("Connection: close"), std::string::npos);
}

TEST(ServerTest, ContinueIsSentOnlyForABodyWithinTheLimit) {
  Running s(smallOptions());
  int fd = testing::ConnectLoopback(s.port);
  ASSERT_GE(fd, 0);
  std::string head = "POST /c HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  char buf[256];
  ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, size_t(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_EQ(::send(fd, "hello", 5, MSG_NOSIGNAL), 5);
  n = ::recv(fd, buf, sizeof(buf), 0);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buf, size_t(n)).find("POST /c 5 read\n"), std::string::npos);
  ::close(fd);

  auto a =
      Exchange(s.port, "POST /c HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n", 5s);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "POST /c 0 too large\n");
}

TEST(ServerTest, HeadAndBodyDeadlinesHoldHoweverBytesTrickle) {
  Running s(smallOptions());
  struct Case {
    const char* name;
    std::string first;       // sent at once
    std::string trickle;     // then a byte every 100 ms
  };
  const std::vector<Case> cases{
      {"stalled head", "GET /x HTTP/1.1\r\nHost: x\r\nHo", ""},
      {"trickled head", "GET /x HTTP/1.1\r\nHost: x\r\n", "X-Slow: " + std::string(40, 'a')},
      {"stalled body", "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc", ""},
      {"trickled body", "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n", std::string(40, 'b')},
  };
  for (const auto& c : cases) {
    int fd = testing::ConnectLoopback(s.port);
    ASSERT_GE(fd, 0);
    auto t0 = Clock::now();
    (void)::send(fd, c.first.data(), c.first.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    size_t next = 0;
    while (Clock::now() - t0 < 5s) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
      } else if (next < c.trickle.size()) {
        (void)::send(fd, c.trickle.data() + next++, 1, MSG_NOSIGNAL);
      }
    }
    auto took = Clock::now() - t0;
    ::close(fd);
    EXPECT_GE(took, 450ms) << c.name;
    EXPECT_LT(took, 4s) << c.name;
    EXPECT_TRUE(got.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << c.name << ": " << got;
  }
}

TEST(ServerTest, TricklingClientsHoldNoWorker) {
  Options o = smallOptions();
  o.Workers = 1;
  o.HeaderTimeout = 30s;
  Running s(o);
  testing::Tricklers slow(s.port, 64, 200ms);
  ASSERT_EQ(slow.Connected(), 64u);
  auto t0 = Clock::now();
  auto a = Exchange(s.port, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n", 5s);
  EXPECT_LT(Clock::now() - t0, 3s);
  EXPECT_EQ(a.body, "GET /x 0 read\n");
}

TEST(ServerTest, ClientThatDoesNotReadIsCutAtTheWriteTimeout) {
  Options o = smallOptions();
  o.Workers = 1;
  Running s(o);
  // The only worker made 32 MiB for a client that reads nothing; the worker is free
  // for the next client at once, and once the write time-out has passed the stuck
  // connection is closed with most of its answer unsent.
  auto stuck = std::async(std::launch::async, [&] {
    return testing::SendAndHold(s.port, "GET /large HTTP/1.1\r\nHost: x\r\n\r\n", 2s);
  });
  std::this_thread::sleep_for(100ms);
  auto t0 = Clock::now();
  auto res = s.Client().Get("/x");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "GET /x 0 read\n");
  EXPECT_LT(Clock::now() - t0, 3s);
  EXPECT_LT(stuck.get(), size_t(32) << 20);
}

TEST(ServerTest, WorkersBoundTheHandlersRunningAtOnce) {
  Running s(smallOptions());
  std::vector<std::future<int>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::async(std::launch::async, [&] {
      auto res = s.Client().Get("/sleep");
      return res ? res->status : -1;
    }));
  }
  for (auto& f : clients) EXPECT_EQ(f.get(), 200);
  EXPECT_EQ(s.seen.maxRunning.load(), 2);
}

TEST(ServerTest, BodiesHeldAtOnceAreBounded) {
  Options o = smallOptions();
  o.MaxBufferedBytes = 1500;
  o.BodyTimeout = 5s;
  Running s(o);
  // 900 bytes held by a body that has not ended; 900 more would pass the bound.
  int fd = testing::ConnectLoopback(s.port);
  std::string half = "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" + std::string(900, 'a');
  (void)::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(200ms);
  auto a = Exchange(s.port, "POST /y HTTP/1.1\r\nHost: x\r\nContent-Length: 900\r\n\r\n" + std::string(900, 'b'), 5s);
  EXPECT_EQ(a.status, 503);
  // Once the first lets go, the same request fits.
  ::close(fd);
  std::this_thread::sleep_for(200ms);
  a = Exchange(s.port, "POST /y HTTP/1.1\r\nHost: x\r\nContent-Length: 900\r\n\r\n" + std::string(900, 'b'), 5s);
  EXPECT_EQ(a.body, "POST /y 900 read\n");
}

TEST(ServerTest, ShutdownLetsRequestsInProgressFinish) {
  Running s(smallOptions());
  // An idle keep-alive connection does not hold shutdown up.
  auto idle = s.Client();
  idle.set_keep_alive(true);
  ASSERT_TRUE(idle.Get("/x"));

  auto inFlight = std::async(std::launch::async, [&] {
    auto res = s.Client().Get("/sleep");
    return res ? res->body : std::string("failed");
  });
  std::this_thread::sleep_for(100ms);
  auto t0 = Clock::now();
  Error err = s.server.Shutdown(Clock::now() + 5s);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_LT(Clock::now() - t0, 4s);
  EXPECT_EQ(inFlight.get(), "GET /sleep 0 read\n");
  Error served = s.serving.get();
  EXPECT_TRUE(served.Is(ErrServerClosed())) << served.Message();
  // No new connections are taken.
  EXPECT_FALSE(s.Client().Get("/x"));
}

void sendText(int fd, const std::string& raw) { (void)::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL); }

// Waits up to 10 s for cond.
template <class F>
bool eventually(F cond) {
  for (auto t0 = Clock::now(); Clock::now() - t0 < 10s; std::this_thread::sleep_for(5ms)) {
    if (cond()) return true;
  }
  return cond();
}

TEST(ServerTest, ShutdownAbandonsWhatIsLeftAtItsDeadline) {
  Options o = smallOptions();
  o.Workers = 2;
  Running s(o);
  // One handler heeds its flag, one ignores it, and a third request waits in the queue.
  std::vector<int> fds;
  for (const char* path : {"/wait", "/ignore", "/x"}) {
    fds.push_back(testing::ConnectLoopback(s.port));
    sendText(fds.back(), std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    if (fds.size() < 3) {
      ASSERT_TRUE(eventually([&] { return s.seen.calls == int(fds.size()); }));
    }
  }
  std::this_thread::sleep_for(300ms);
  Error err = s.server.Shutdown(Clock::now() + 200ms);
  EXPECT_EQ(err.Message(), "shutdown deadline passed: 3 requests abandoned");
  EXPECT_TRUE(s.serving.get().Is(ErrServerClosed()));
  // Shutdown did not wait for the handler that ignores its flag.
  EXPECT_EQ(s.seen.finished, s.seen.cancelled);
  EXPECT_TRUE(eventually([&] { return s.seen.cancelled == 1; }));
  // Every connection was closed, and the queued request never ran.
  for (int fd : fds) {
    char buf[64];
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_LE(::recv(fd, buf, sizeof(buf), 0), 0);
    ::close(fd);
  }
  EXPECT_EQ(s.seen.calls, 2);
}

TEST(ServerTest, ASecondShutdownWithAnEarlierDeadlineEndsTheWait) {
  Running s(smallOptions());
  int fd = testing::ConnectLoopback(s.port);
  sendText(fd, "GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return s.seen.calls == 1; }));
  auto first = std::async(std::launch::async, [&] { return s.server.Shutdown(Clock::now() + 60s); });
  std::this_thread::sleep_for(100ms);
  auto t0 = Clock::now();
  Error second = s.server.Shutdown(Clock::now());
  EXPECT_LT(Clock::now() - t0, 5s);
  EXPECT_EQ(second.Message(), "shutdown deadline passed: 1 requests abandoned");
  EXPECT_EQ(first.get().Message(), second.Message());
  ::close(fd);
}

TEST(ServerTest, DeferredAnswersFreeTheirWorker) {
  Options o = smallOptions();
  o.Workers = 1;
  Running s(o);
  const std::string defer = "GET /defer HTTP/1.1\r\nHost: x\r\n\r\n";
  auto deferred = std::async(std::launch::async, [&] { return Exchange(s.port, defer, 10s); });
  auto dropped = std::async(std::launch::async, [&] { return Exchange(s.port, defer, 10s); });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(s.seen.mu);
    return s.seen.deferred.size() == 2;
  }));
  // The only worker serves others while both answers are owed.
  EXPECT_EQ(Exchange(s.port, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n", 5s).body, "GET /x 0 read\n");
  std::vector<Responder> owed;
  {
    std::lock_guard lock(s.seen.mu);
    owed.swap(s.seen.deferred);
  }
  std::thread([r = std::move(owed[0])]() mutable {
    Response w;
    w.body = "later\n";
    r.Send(std::move(w));
    r.Send(Response{});  // a second Send does nothing
  }).join();
  owed.clear();  // the other is dropped unsent
  auto a = deferred.get(), b = dropped.get();
  if (a.status != 200) std::swap(a, b);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "later\n");
  EXPECT_EQ(b.status, 500);
  EXPECT_EQ(b.body, "internal error\n");
}

TEST(ServerTest, AResponderOutlivesItsServer) {
  Responder late;
  int fd;
  {
    Running s(smallOptions());
    fd = testing::ConnectLoopback(s.port);
    sendText(fd, "GET /defer HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(s.seen.mu);
      return s.seen.deferred.size() == 1;
    }));
    late = std::move(s.seen.deferred[0]);
    EXPECT_FALSE(late.Cancelled());
    EXPECT_EQ(s.server.Shutdown(Clock::now()).Message(), "shutdown deadline passed: 1 requests abandoned");
    EXPECT_TRUE(late.Cancelled());
  }
  // Server and loop are gone: the answer goes nowhere, and touches nothing of theirs.
  late.Send(Response{});
  ::close(fd);
}

TEST(ServerTest, AClientThatLeavesCancelsItsRequest) {
  Options o = smallOptions();
  o.Workers = 1;
  Running s(o);
  // The only worker waits on a request whose client then leaves; a request queued
  // behind it from a client that left too is dropped unhandled.
  int waiting = testing::ConnectLoopback(s.port), queued = testing::ConnectLoopback(s.port);
  sendText(waiting, "GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return s.seen.calls == 1; }));
  sendText(queued, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(100ms);
  ::close(queued);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(s.seen.cancelled, 0);
  ::close(waiting);
  EXPECT_TRUE(eventually([&] { return s.seen.cancelled == 1; }));
  EXPECT_EQ(Exchange(s.port, "GET /y HTTP/1.1\r\nHost: x\r\n\r\n", 5s).body, "GET /y 0 read\n");
  EXPECT_EQ(s.seen.calls, 2);
}

TEST(ServerTest, AClientThatEndsItsSideGetsItsAnswers) {
  Running s(smallOptions());
  // The first is handled while the end of the client's side is already there; the
  // connection ends after the second.
  auto t0 = Clock::now();
  std::string got = RoundTrip(s.port, "GET /sleep HTTP/1.1\r\nHost: x\r\n\r\nPOST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi",
      10s, true);
  EXPECT_LT(Clock::now() - t0, 5s);
  std::vector<testing::Answer> answers = testing::ParseAnswers(got);
  ASSERT_EQ(answers.size(), 2u) << got;
  EXPECT_EQ(answers[0].body, "GET /sleep 0 read\n");
  EXPECT_EQ(answers[1].body, "POST /x 2 read\n");
}

TEST(ServerTest, AClientThatHangsUpKeepsItsPlaceUntilTheWorkHasEnded) {
  // Eight requests from one address whose work carries on after their clients have
  // gone: a handler that ignores its flag, or a deferred answer still owed. The
  // address's share is held by the work, not by its connections.
  struct Case {
    const char* path;
    int (*busy)(Seen&);
    void (*endOne)(Seen&);
  };
  const std::vector<Case> cases{
      {"/hold", [](Seen& seen) { return seen.holding.load(); }, [](Seen& seen) { seen.released = 1; }},
      {"/defer",
       [](Seen& seen) {
         std::lock_guard lock(seen.mu);
         return int(seen.deferred.size());
       },
       [](Seen& seen) {
         std::lock_guard lock(seen.mu);
         seen.deferred.pop_back();  // dropped unsent
       }},
  };
  const char* from = "127.0.0.2";
  const std::string get = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Options o = smallOptions();
    o.Workers = 10;
    Running s(o);
    for (int i = 0; i < 8; ++i) {
      int fd = testing::ConnectLoopback(s.port, from);
      sendText(fd, std::string("GET ") + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
      ASSERT_TRUE(eventually([&] { return c.busy(s.seen) == i + 1; }));
      ::close(fd);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Exchange(s.port, get, 5s, from).status, 429);
    // Another address is served meanwhile.
    EXPECT_EQ(Exchange(s.port, get, 5s).body, "GET /x 0 read\n");
    ASSERT_EQ(c.busy(s.seen), 8);
    // The work of one ends: one place is free again.
    c.endOne(s.seen);
    ASSERT_TRUE(eventually([&] { return c.busy(s.seen) == 7; }));
    EXPECT_TRUE(eventually([&] { return Exchange(s.port, get, 5s, from).status == 200; }));
    s.seen.released = 7;
    std::lock_guard lock(s.seen.mu);
    s.seen.deferred.clear();
  }
}

TEST(ServerTest, ConnectionsPastTheCapsAreRefusedAtOnce) {
  Options o = smallOptions();
  o.HeaderTimeout = 60s;
  o.MaxConnections = 4;
  o.MaxClientConnections = 2;
  Running s(o);
  auto refused = [&](const char* from) {
    int fd = testing::ConnectLoopback(s.port, from);
    std::string got;
    char buf[4096];
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 5000) == 1;) {
      ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    ::close(fd);
    return testing::ParseAnswer(got).status == 503 && got.find("Connection: close\r\n") != std::string::npos;
  };
  // Two idle connections fill one address's share: a third from it is told at once.
  std::vector<int> held{testing::ConnectLoopback(s.port, "127.0.0.2"), testing::ConnectLoopback(s.port, "127.0.0.2")};
  EXPECT_TRUE(refused("127.0.0.2"));
  // Another address still gets in, up to the total.
  EXPECT_EQ(Exchange(s.port, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n", 5s).body, "GET /x 0 read\n");
  held.push_back(testing::ConnectLoopback(s.port, "127.0.0.3"));
  held.push_back(testing::ConnectLoopback(s.port, "127.0.0.4"));
  EXPECT_TRUE(refused("127.0.0.5"));
  for (int fd : held) ::close(fd);
  EXPECT_TRUE(
      eventually([&] { return Exchange(s.port, "GET /y HTTP/1.1\r\nHost: x\r\n\r\n", 5s).status == 200; }));
}

TEST(ServerTest, ShutdownBeforeServe) {
  Server srv([](const Request&, Response&) {}, smallOptions());
  EXPECT_FALSE(srv.Shutdown(Clock::now() + 1s));
  auto l = Listen("127.0.0.1:0");
  ASSERT_TRUE(l);
  EXPECT_TRUE(srv.Serve(std::move(*l)).Is(ErrServerClosed()));
}

// Well-framed requests that no handler may see get the server's answer on a connection
// that goes on; a CONNECT that names no host:port is malformed, and ends it.
TEST(ServerTest, RequestsAnsweredInPlaceOfTheHandler) {
  Running s(smallOptions());
  struct Case {
    const char* name;
    std::string raw;
    int status;
    std::string body;
  };
  const std::vector<Case> cases{
      {"HTTP/1.1 without Host", "GET /x HTTP/1.1\r\n\r\n", 400, "Bad Request\n"},
      {"two Host lines", "GET /x HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400, "Bad Request\n"},
      {"HTTP/1.0 with two Host lines", "GET /x HTTP/1.0\r\nHost: a\r\nHost: b\r\nConnection: keep-alive\r\n\r\n", 400,
       "Bad Request\n"},
      {"Host with a path", "GET /x HTTP/1.1\r\nHost: a/b\r\n\r\n", 400, "Bad Request\n"},
      {"Host with user information", "GET /x HTTP/1.1\r\nHost: u@a\r\n\r\n", 400, "Bad Request\n"},
      {"Host with a port not a number", "GET /x HTTP/1.1\r\nHost: a:8o\r\n\r\n", 400, "Bad Request\n"},
      {"Host of an open bracket", "GET /x HTTP/1.1\r\nHost: [::1\r\n\r\n", 400, "Bad Request\n"},
      {"a body is read past", "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 400, "Bad Request\n"},
      {"unknown method", "BREW /x HTTP/1.1\r\nHost: x\r\n\r\n", 501, "Not Implemented\n"},
      {"a method of another protocol", "PROPFIND /x HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", 501,
       "Not Implemented\n"},
      {"methods are case-sensitive", "get /x HTTP/1.1\r\nHost: x\r\n\r\n", 501, "Not Implemented\n"},
      {"CONNECT opens no tunnel", "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", 501,
       "Not Implemented\n"},
      {"valid Host forms",
       "GET /x HTTP/1.1\r\nHost: [::1]:80\r\n\r\nGET /x HTTP/1.1\r\nHost: \r\n\r\n"
       "GET /x HTTP/1.1\r\nHost: a%2Db.c:\r\n\r\n"
       "GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       200, "GET /x 0 read\n"},
  };
  testing::Conversation conv(s.port);
  for (const auto& c : cases) {
    conv.Send(c.raw);
    for (size_t i = 0; i < (c.status == 200 ? 4 : 1); ++i) {
      testing::Answer a = conv.Next(5s);
      EXPECT_EQ(a.status, c.status) << c.name;
      EXPECT_EQ(a.body, c.body) << c.name;
      EXPECT_EQ(a.head.find("Connection: close"), std::string::npos) << c.name;
    }
  }
  EXPECT_EQ(s.seen.calls, 4);
  testing::Answer a = Exchange(s.port, "CONNECT /x HTTP/1.1\r\nHost: x\r\n\r\n", 5s);
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.head.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(s.seen.calls, 4);
}

// An HTTP/1.0 client reads an answer to its end unless told the connection stays open.
TEST(ServerTest, HTTP10ClientsAreToldWhetherTheConnectionStaysOpen) {
  Options o = smallOptions();
  o.IdleTimeout = 30s;
  Running s(o);
  testing::Conversation conv(s.port);
  for (int i = 0; i < 3; ++i) {
    conv.Send("GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    testing::Answer a = conv.Next(5s);
    EXPECT_EQ(a.body, "GET /x 0 read\n");
    EXPECT_NE(a.head.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << a.head;
  }
  conv.Send("GET /y HTTP/1.0\r\n\r\n");
  testing::Answer a = conv.Next(5s);
  EXPECT_EQ(a.body, "GET /y 0 read\n");
  EXPECT_NE(a.head.find("\r\nConnection: close\r\n"), std::string::npos) << a.head;
  // Ended at once, long before the idle time-out.
  EXPECT_TRUE(conv.Ended(10s));
  // HTTP/1.1 keeps connections open without saying so.
  testing::Conversation v11(s.port);
  v11.Send("GET /z HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(v11.Next(5s).head.find("Connection:"), std::string::npos);
}

// Date and the options' answer headers go on every answer: the handler's, a deferred
// one, and each kind of the server's own refusal.
TEST(ServerTest, DateAndAnswerHeadersOnEveryAnswer) {
  Options o = smallOptions();
  o.AnswerHeaders = {{"X-Every", "1"}, {"Content-Type", "not/this"}};
  o.MaxClientRequests = 1;
  o.MaxClientConnections = 2;
  Running s(o);
  std::vector<std::string> heads;
  auto answer = [&](testing::Answer a, int status) {
    EXPECT_EQ(a.status, status);
    heads.push_back(a.head);
  };
  answer(Exchange(s.port, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n", 5s), 200);
  answer(Exchange(s.port, "GET /nowhere HTTP/1.1\r\nHost: x\r\nBad line\r\n\r\n", 5s), 400);
  answer(Exchange(s.port, "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 5s), 414);
  answer(Exchange(s.port, "GET / HTTP/1.1\r\nX: " + std::string(65 << 10, 'v') + "\r\n\r\n", 5s), 431);
  answer(Exchange(s.port, "GET /x HTTP/1.1\r\nHost: x\r\n", 5s), 408);
  answer(Exchange(s.port, "FOO /x HTTP/1.1\r\nHost: x\r\n\r\n", 5s), 501);
  answer(Exchange(s.port, "GET /throw HTTP/1.1\r\nHost: x\r\n\r\n", 5s), 500);
  {
    // One request in flight fills this address's share: the next is refused 429, and a
    // third connection from it 503 at once.
    testing::Conversation held(s.port, "127.0.0.2");
    held.Send("GET /defer HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(s.seen.mu);
      return s.seen.deferred.size() == 1;
    }));
    testing::Conversation second(s.port, "127.0.0.2");
    answer(Exchange(s.port, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n", 5s, "127.0.0.2"), 503);
    second.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
    answer(second.Next(5s), 429);
    std::lock_guard lock(s.seen.mu);
    Response w;
    w.body = "late";
    s.seen.deferred.front().Send(std::move(w));
    s.seen.deferred.clear();
    answer(held.Next(5s), 200);
  }
  for (const std::string& head : heads) {
    EXPECT_TRUE(testing::HasIMFDate(head)) << head;
    EXPECT_NE(head.find("\r\nX-Every: 1\r\n"), std::string::npos) << head;
    // An answer's own header of a name wins; the deferred one, the last, has none.
    EXPECT_EQ(head.find("\r\nContent-Type: not/this\r\n") != std::string::npos, &head == &heads.back()) << head;
  }
}

}  // namespace
}  // namespace http
