#include "http/conn.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/testing/raw_client.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using Phase = Conn::Phase;
using Clock = Conn::Clock;

Options smallOptions() {
  Options o;
  o.MaxBodyBytes = 1000;
  o.HeaderTimeout = 1s;
  o.BodyTimeout = 10s;
  o.WriteTimeout = 3s;
  o.IdleTimeout = 2s;
  o.BodyRateGrace = 2s;
  o.MinBodyRate = 10;
  o.MaxBufferedBytes = 1 << 20;
  o.MaxClientRequests = 2;
  return o;
}

// One Conn over an in-memory socket pair, on a clock the test moves: the test holds the
// client's end and tells the Conn what epoll would have.
struct Wire {
  explicit Wire(Options o = smallOptions()) : opts(std::move(o)) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
    peer = sv[1];
    conn = std::make_unique<Conn>(sv[0], shared, &client, now);
  }
  ~Wire() {
    conn.reset();
    ::close(peer);
  }

  // The client sends; the Conn is told if it watches for input.
  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    if (conn->Interest() & EPOLLIN) conn->OnEvents(EPOLLIN, now);
  }
  // What the client can read now; the Conn is told when the socket has room again.
  std::string Read() {
    std::string got;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(peer, buf, sizeof(buf), MSG_DONTWAIT);
      if (n <= 0) break;
      got.append(buf, size_t(n));
      if (conn->Interest() & EPOLLOUT) conn->OnEvents(EPOLLOUT, now);
    }
    return got;
  }
  void At(Clock::duration since) {
    now = start + since;
    conn->Tick(now);
  }
  // The request handed over, answered with body and status.
  Request Handle(const std::string& body, int status = 200) {
    size_t charged = 0;
    EXPECT_TRUE(conn->HasRequest());
    Request r = conn->TakeRequest(&charged);
    shared.buffered -= charged;
    Response w;
    w.status = status;
    w.body = body;
    conn->Answer(std::move(w), now);
    return r;
  }

  Options opts;
  ConnShared shared{opts};
  ClientCount client;
  const Clock::time_point start = Clock::time_point() + 1h;
  Clock::time_point now = start;
  int peer = -1;
  std::unique_ptr<Conn> conn;
};

TEST(ConnTest, PipelinedRequestsWaitWhileOneIsHandled) {
  Wire w;
  w.Send("GET /a HTTP/1.1\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi");
  ASSERT_TRUE(w.conn->HasRequest());
  // While /a is handled the Conn reads nothing more, but watches for a hang-up.
  EXPECT_EQ(w.conn->Interest(), uint32_t(EPOLLRDHUP));
  EXPECT_EQ(w.client.requests, 1u);
  EXPECT_EQ(w.Handle("A").path, "/a");
  // The answer out, the next request is taken from what was already read.
  EXPECT_EQ(w.conn->phase(), Phase::Handling);
  Request b = w.Handle("B");
  EXPECT_EQ(b.path, "/b");
  EXPECT_EQ(b.body, "hi");
  EXPECT_EQ(w.Read(),
            "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nA"
            "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nB");
  EXPECT_EQ(w.conn->phase(), Phase::Idle);
  EXPECT_EQ(w.client.requests, 0u);
  EXPECT_EQ(w.shared.buffered, 0u);
}

TEST(ConnTest, AStopEndsConnectionsOnceTheirAnswerIsOut) {
  Wire idle, busy;
  busy.Send("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
  for (Wire* w : {&idle, &busy}) {
    w->shared.stopping = true;
    w->conn->Stop();
  }
  EXPECT_EQ(idle.conn->phase(), Phase::Closed);
  EXPECT_EQ(busy.conn->phase(), Phase::Handling);
  busy.Handle("A");
  EXPECT_EQ(busy.conn->phase(), Phase::Lingering);
  EXPECT_EQ(busy.Read(), "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\nA");
}

TEST(ConnTest, BodilessStatusesSendNoBody) {
  for (int status : {101, 204, 304}) {
    Wire w;
    w.Send("GET /a HTTP/1.1\r\n\r\nHEAD /b HTTP/1.1\r\n\r\n");
    w.Handle("set by the handler", status);
    w.Handle("hello");
    EXPECT_EQ(w.Read(), "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) +
                            "\r\n\r\n"
                            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")
        << status;
  }
}

TEST(ConnTest, AHandlersOverloadAnswerEndsItsConnection) {
  // A pipelined request behind a 503 is not served: the client turned away holds no slot.
  Wire w;
  w.Send("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
  w.Handle("busy", 503);
  EXPECT_FALSE(w.conn->HasRequest());
  EXPECT_EQ(w.conn->phase(), Phase::Lingering);
  EXPECT_EQ(w.Read(), "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbusy");
}

TEST(ConnTest, DeadlinesOnTheInjectedClock) {
  struct Case {
    const char* name;
    std::string sent;
    Clock::duration quiet, late;  // still waiting at quiet; refused or closed at late
    Phase waiting = Phase::Reading;
    bool refused = true;  // answered 408 at late, else closed
  };
  const std::string head = "POST /p HTTP/1.1\r\nContent-Length: 900\r\n\r\n";
  const std::vector<Case> cases{
      {"nothing sent after the accept", "", 999ms, 1s, Phase::Idle, false},
      {"first head due after the accept", "G", 999ms, 1s},
      {"head begun", "GET / HTTP/1.1\r\n", 999ms, 1s},
      // 25 bytes are 10 a second for 2.5 s: the rate holds until then.
      {"slow body past its grace", head + std::string(25, 'b'), 2500ms, 2600ms},
      {"body within its rate, then its deadline", head + std::string(899, 'b'), 9999ms, 10s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w;
    if (!c.sent.empty()) w.Send(c.sent);
    w.At(c.quiet);
    EXPECT_EQ(w.conn->phase(), c.waiting);
    EXPECT_EQ(w.Read(), "");
    w.At(c.late);
    EXPECT_EQ(w.conn->phase(), c.refused ? Phase::Lingering : Phase::Closed);
    EXPECT_EQ(w.Read().starts_with("HTTP/1.1 408 Request Timeout\r\n"), c.refused);
    // Lingering ends on its own too.
    w.At(c.late + 10s);
    EXPECT_EQ(w.conn->phase(), Phase::Closed);
  }
  // An idle connection kept alive closes at its idle deadline.
  Wire w;
  w.Send("GET / HTTP/1.1\r\n\r\n");
  w.Handle("");
  w.At(1999ms);
  EXPECT_EQ(w.conn->phase(), Phase::Idle);
  w.At(2s);
  EXPECT_EQ(w.conn->phase(), Phase::Closed);
}

TEST(ConnTest, AnUnreadAnswerHoldsTheBudgetUntilItsWriteDeadline) {
  Options o = smallOptions();
  o.MaxBufferedBytes = 64 << 20;
  Wire w(o);
  // More than a socket pair's buffer takes.
  const std::string big(8 << 20, 'x');
  w.Send("GET /big HTTP/1.1\r\n\r\n");
  w.Handle(big);
  ASSERT_EQ(w.conn->phase(), Phase::Writing);
  EXPECT_EQ(w.conn->Interest(), uint32_t(EPOLLOUT));
  EXPECT_GT(w.shared.buffered, big.size());
  EXPECT_EQ(w.client.requests, 1u);
  w.At(2999ms);
  EXPECT_EQ(w.conn->phase(), Phase::Writing);
  w.At(3s);
  EXPECT_EQ(w.conn->phase(), Phase::Closed);
  EXPECT_EQ(w.shared.buffered, 0u);
  EXPECT_EQ(w.client.requests, 0u);
}

TEST(ConnTest, WhatWouldPassTheBudgetIsRefused) {
  struct Case {
    const char* name;
    std::string request;
    size_t answer;
    int status;
  };
  const std::vector<Case> cases{
      {"answer", "GET / HTTP/1.1\r\n\r\n", 1000, 503},
      {"HEAD answer: no body held", "HEAD / HTTP/1.1\r\n\r\n", 1000, 200},
      {"answer within", "GET / HTTP/1.1\r\n\r\n", 100, 200},
      {"body", "POST / HTTP/1.1\r\nContent-Length: 900\r\n\r\n" + std::string(600, 'b'), 0, 503},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w;
    // Held by other connections.
    w.shared.buffered = (1 << 20) - 500;
    w.Send(c.request);
    if (w.conn->HasRequest()) w.Handle(std::string(c.answer, 'a'));
    std::string got = w.Read();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 " + std::to_string(c.status))) << got.substr(0, 40);
    EXPECT_EQ(got.find("Connection: close") != std::string::npos, c.status == 503);
    EXPECT_EQ(w.shared.buffered, size_t(1 << 20) - 500);
  }
}

TEST(ConnTest, AClientLeavingCancelsItsRequest) {
  Wire w;
  w.Send("GET /a HTTP/1.1\r\n\r\n");
  size_t charged = 0;
  Request r = w.conn->TakeRequest(&charged);
  EXPECT_FALSE(r.Cancelled());
  ::shutdown(w.peer, SHUT_WR);
  w.conn->OnEvents(EPOLLRDHUP, w.now);
  EXPECT_EQ(w.conn->phase(), Phase::Closed);
  EXPECT_TRUE(r.Cancelled());
  // The handler still runs: the request keeps its client's place, now the caller's.
  EXPECT_EQ(w.client.requests, 1u);
  // Its late answer goes nowhere, and the caller gives the place back.
  EXPECT_FALSE(w.conn->Answer(Response{}, w.now));
  EXPECT_EQ(w.shared.buffered, 0u);

  // A client that ends its side in the middle of a body leaves no request behind.
  Wire cut;
  cut.Send("POST /b HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_GT(cut.shared.buffered, 0u);
  ::shutdown(cut.peer, SHUT_WR);
  cut.conn->OnEvents(EPOLLIN | EPOLLRDHUP, cut.now);
  EXPECT_EQ(cut.conn->phase(), Phase::Closed);
  EXPECT_FALSE(cut.conn->HasRequest());
  EXPECT_EQ(cut.shared.buffered, 0u);
}

TEST(ConnTest, ARequestPastItsClientsBoundIsRefusedAtTheEndOfItsHead) {
  const std::string head = "POST /a HTTP/1.1\r\nContent-Length: 900\r\n";
  const std::vector<std::string> cases{
      head + "\r\n",
      // Body bytes that came with the head are never taken.
      head + "\r\n" + std::string(300, 'b'),
      // Nor asked for.
      head + "Expect: 100-continue\r\n\r\n",
      "GET /a HTTP/1.1\r\n\r\n",
  };
  for (const auto& sent : cases) {
    SCOPED_TRACE(sent.substr(0, 60));
    Wire w;
    w.client.requests = 2;  // held by its other connections
    w.Send(sent);
    EXPECT_FALSE(w.conn->HasRequest());
    EXPECT_EQ(w.conn->phase(), Phase::Lingering);
    EXPECT_EQ(w.shared.buffered, 0u);
    EXPECT_TRUE(w.Read().starts_with("HTTP/1.1 429 Too Many Requests\r\n"));
    EXPECT_EQ(w.client.requests, 2u);
  }
  // One place left: the head takes it, and the body that follows is read.
  Wire w;
  w.client.requests = 1;
  w.Send(head + "Expect: 100-continue\r\n\r\n");
  EXPECT_EQ(w.client.requests, 2u);
  EXPECT_EQ(w.Read(), "HTTP/1.1 100 Continue\r\n\r\n");
  w.Send(std::string(900, 'b'));
  EXPECT_EQ(w.Handle("").body.size(), 900u);
  EXPECT_EQ(w.client.requests, 1u);
}

TEST(ConnTest, ARequestGivesBackItsPlaceOnEveryWayOut) {
  struct Case {
    const char* name;
    std::string sent;                 // a whole head, and maybe body bytes
    std::function<void(Wire&)> out;   // the way out
    std::string answer;               // what the answer begins with; "": none
  };
  const std::string head = "POST /a HTTP/1.1\r\nContent-Length: 900\r\n\r\n";
  const std::vector<Case> cases{
      {"answered", head + std::string(900, 'b'), [](Wire& w) { w.Handle("ok"); }, "HTTP/1.1 200"},
      {"body past the limit, answered by the handler", "POST /a HTTP/1.1\r\nContent-Length: 5000\r\n\r\n",
       [](Wire& w) { w.Handle("too large", 413); }, "HTTP/1.1 413"},
      {"body cut short", head + "abc",
       [](Wire& w) {
         ::shutdown(w.peer, SHUT_WR);
         w.conn->OnEvents(EPOLLIN | EPOLLRDHUP, w.now);
       },
       ""},
      {"connection reset mid-body", head + "abc", [](Wire& w) { w.conn->OnEvents(EPOLLERR, w.now); }, ""},
      {"body deadline", head + std::string(899, 'b'), [](Wire& w) { w.At(10s); }, "HTTP/1.1 408"},
      {"body rate", head + std::string(25, 'b'), [](Wire& w) { w.At(2600ms); }, "HTTP/1.1 408"},
      {"malformed body", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       [](Wire& w) { w.Send("xyz\r\n"); }, "HTTP/1.1 400"},
      {"budget", head,
       [](Wire& w) {
         const size_t others = (1 << 20) - 100;
         w.shared.buffered += others;
         w.Send(std::string(200, 'b'));
         w.shared.buffered -= others;
       },
       "HTTP/1.1 503"},
      {"handed over, its client gone, its answer back", head + std::string(900, 'b'),
       [](Wire& w) {
         size_t charged = 0;
         (void)w.conn->TakeRequest(&charged);
         w.shared.buffered -= charged;
         w.conn->OnEvents(EPOLLHUP, w.now);
         EXPECT_EQ(w.client.requests, 1u);  // held until the work has ended
         if (!w.conn->Answer(Response{}, w.now)) --w.client.requests;
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w;
    w.Send(c.sent);
    EXPECT_EQ(w.client.requests, 1u);
    c.out(w);
    std::string got = w.Read();
    EXPECT_EQ(got.substr(0, c.answer.size()), c.answer);
    if (c.answer.empty()) {
      EXPECT_EQ(got, "");
    }
    EXPECT_EQ(w.client.requests, 0u);
    EXPECT_EQ(w.shared.buffered, 0u);
  }
}

}  // namespace
}  // namespace http
