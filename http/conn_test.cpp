#include "http/conn.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// A connected pair of loopback TCP sockets, the server's end non-blocking: its resets
// and the ends of its sides are a real client's.
void tcpPair(int sv[2]) {
  int port = 0;
  int listener = testing::ListenLoopback(&port);
  sv[1] = testing::ConnectLoopback(port);
  sv[0] = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  ::close(listener);
  EXPECT_GE(sv[0], 0);
  EXPECT_GE(sv[1], 0);
}

// One Conn over an in-memory socket pair (or loopback TCP), on a clock the test moves:
// the test holds the client's end and tells the Conn what epoll would have, or has it
// told by an epoll set of its own as the loop would.
struct Wire {
  explicit Wire(Options o = smallOptions(), bool tcp = false) : opts(std::move(o)) {
    int sv[2];
    if (tcp) {
      tcpPair(sv);
    } else {
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
    }
    fd = sv[0];
    peer = sv[1];
    conn = std::make_unique<Conn>(sv[0], shared, &client, now);
  }
  ~Wire() {
    conn.reset();
    if (peer >= 0) ::close(peer);
    if (ep >= 0) ::close(ep);
  }

  // Tells the Conn what its socket shows, through epoll as the loop does, until nothing
  // shows for quiet; false if events kept coming, as they would to a busy loop.
  bool Pump(std::chrono::milliseconds quiet = std::chrono::milliseconds(50)) {
    if (ep < 0) {
      ep = ::epoll_create1(EPOLL_CLOEXEC);
      epoll_event ev{conn->Interest(), {.u64 = 0}};
      watched = ev.events;
      EXPECT_EQ(::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev), 0);
    }
    for (int round = 0; round < 100; ++round) {
      if (conn->phase() == Phase::Closed) return true;
      if (conn->Interest() != watched) {
        epoll_event ev{conn->Interest(), {.u64 = 0}};
        watched = ev.events;
        ::epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
      }
      epoll_event got{};
      if (::epoll_wait(ep, &got, 1, int(quiet.count())) != 1) return true;
      conn->OnEvents(got.events, now);
    }
    return false;
  }
  // What the client reads until the server's end, or nothing more comes for a second;
  // the Conn is pumped meanwhile. *ended: whether the end came.
  std::string ReadToEnd(bool* ended) {
    std::string got;
    *ended = false;
    char buf[65536];
    for (auto last = Clock::now(); peer >= 0 && Clock::now() - last < 1s;) {
      EXPECT_TRUE(Pump(std::chrono::milliseconds(1)));
      ssize_t n = ::recv(peer, buf, sizeof(buf), MSG_DONTWAIT);
      if (n == 0) *ended = true;
      if (n <= 0 && (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))) break;
      if (n > 0) {
        got.append(buf, size_t(n));
        last = Clock::now();
      }
    }
    return got;
  }
  // Takes the request that waits, as the loop hands it to a worker.
  void Take() {
    size_t charged = 0;
    ASSERT_TRUE(conn->HasRequest());
    held = conn->TakeRequest(&charged);
    shared.buffered -= charged;
    taken.push_back(held->cancel);
  }
  // The request taken, answered with body (its path when none); a Conn that has gone
  // leaves its client's place to give back.
  void Give(std::optional<std::string> body = std::nullopt) {
    Response w;
    w.body = body.value_or(held->path);
    if (!conn->Answer(std::move(w), now)) --client.requests;
    held.reset();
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
  int fd = -1, peer = -1;
  std::unique_ptr<Conn> conn;
  int ep = -1;
  uint32_t watched = 0;
  std::optional<Request> held;
  std::vector<std::shared_ptr<const std::atomic<bool>>> taken;  // cancel flags of the requests taken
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
  // The end of its side alone may be a client that still reads: the write that goes
  // ahead of the answer fails.
  ::close(std::exchange(w.peer, -1));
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

// The bodies of the answers in raw, one after the other; "!" and the status for one
// of another status than 200 or cut short.
std::vector<std::string> bodies(const std::string& raw) {
  std::vector<std::string> out;
  for (const testing::Answer& a : testing::ParseAnswers(raw)) {
    out.push_back(a.body);
    if (a.status != 200) out.back().assign("!").append(std::to_string(a.status));
  }
  return out;
}

// The client ends its side at each place of an exchange. Shut for writing, it still
// reads: it gets the answer to each request it sent whole, in order, then the end.
// Closed or reset, it has gone: what it asked for is dropped once that shows, the
// request in hand cancelled, and nothing more is handed over.
TEST(ConnTest, TheEndOfTheClientsSide) {
  enum class End { Shut, Close, Reset };
  struct Place {
    const char* name;
    std::string sent;
    std::function<void(Wire&)> reach;  // from the sending to the place
    std::vector<std::string> answers;  // to a client that still reads
  };
  const std::string big(1 << 20, 'x');
  const std::vector<Place> places{
      {"after a whole head", "GET /a HTTP/1.1\r\n\r\n", [](Wire&) {}, {"/a"}},
      {"after a whole body", "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", [](Wire&) {}, {"/a"}},
      {"an HTTP/1.0 request", "GET /a HTTP/1.0\r\n\r\n", [](Wire&) {}, {"/a"}},
      {"while handled", "GET /a HTTP/1.1\r\n\r\n", [](Wire& w) { w.Take(); }, {"/a"}},
      {"while the answer is written", "GET /a HTTP/1.1\r\n\r\n",
       [&](Wire& w) {
         w.Take();
         w.Give(big);
         EXPECT_EQ(w.conn->phase(), Phase::Writing);
       },
       {big}},
      {"after the answer", "GET /a HTTP/1.1\r\n\r\n",
       [](Wire& w) {
         w.Take();
         w.Give();
         EXPECT_EQ(w.conn->phase(), Phase::Idle);
       },
       {"/a"}},
      {"after pipelined requests",
       "GET /a HTTP/1.1\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 2\r\n\r\nhiGET /c HTTP/1.1\r\n\r\n",
       [](Wire&) {}, {"/a", "/b", "/c"}},
      {"after pipelined requests, one of them in hand",
       "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\nGET /c HTTP/1.1\r\n\r\n",
       [](Wire& w) {
         w.Take();
         w.Give();
         w.Take();
       },
       {"/a", "/b", "/c"}},
  };
  for (const Place& p : places) {
    for (End end : {End::Shut, End::Close, End::Reset}) {
      SCOPED_TRACE(std::string(p.name) + (end == End::Shut ? ", shut" : end == End::Close ? ", closed" : ", reset"));
      Wire w(smallOptions(), true);
      // Small buffers, so that a large answer waits in the Conn.
      int small = 64 << 10;
      ::setsockopt(w.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
      ::setsockopt(w.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
      w.Send(p.sent);
      ASSERT_TRUE(w.Pump());
      p.reach(w);
      const size_t handedOver = w.taken.size();
      const bool inHand = w.held.has_value();
      if (end == End::Shut) {
        ::shutdown(w.peer, SHUT_WR);
      } else {
        if (end == End::Reset) {
          linger hard{1, 0};
          ::setsockopt(w.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        }
        ::close(std::exchange(w.peer, -1));
      }
      ASSERT_TRUE(w.Pump());
      if (end == End::Shut) {
        // A request in hand has the start of its answer sent ahead once the end shows,
        // and is then watched for a reset alone.
        if (w.conn->phase() == Phase::Handling) {
          for (auto t0 = Clock::now(); w.conn->Interest() != 0 && Clock::now() - t0 < 5s;) {
            ASSERT_TRUE(w.Pump());
          }
          char buf[4096];
          ssize_t n = ::recv(w.peer, buf, sizeof(buf), MSG_PEEK | MSG_DONTWAIT);
          EXPECT_TRUE(std::string_view(buf, size_t(std::max<ssize_t>(n, 0))).ends_with("HTTP/1.1 "));
        }
      } else {
        for (auto t0 = Clock::now(); w.conn->phase() != Phase::Closed && Clock::now() - t0 < 5s;) {
          ASSERT_TRUE(w.Pump());
        }
        EXPECT_EQ(w.conn->phase(), Phase::Closed);
        if (inHand) {
          EXPECT_TRUE(w.held->Cancelled());
        }
      }
      // The handlers' side: the request in hand is answered, and each one handed over.
      for (int i = 0; i < 10 && (w.held || w.conn->HasRequest()); ++i) {
        if (!w.held) w.Take();
        w.Give();
        ASSERT_TRUE(w.Pump());
      }
      bool ended = false;
      std::string got = w.ReadToEnd(&ended);
      if (end == End::Shut) {
        EXPECT_EQ(bodies(got), p.answers);
        EXPECT_TRUE(ended);
        for (const auto& cancel : w.taken) EXPECT_FALSE(*cancel);
      } else {
        EXPECT_EQ(w.taken.size(), handedOver);
      }
      EXPECT_EQ(w.conn->phase(), Phase::Closed);
      EXPECT_EQ(w.client.requests, 0u);
      EXPECT_EQ(w.shared.buffered, 0u);
    }
  }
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

// What the head of an answer says of its connection, and the Date the loop supplies.
TEST(ConnTest, AnswersSayWhetherTheConnectionStaysOpenAndWhen) {
  Wire w;
  w.shared.date = [] { return std::string_view("Thu, 17 Dec 2026 18:00:00 GMT"); };
  const std::string ok = "HTTP/1.1 200 OK\r\nDate: Thu, 17 Dec 2026 18:00:00 GMT\r\nContent-Length: 1\r\n";
  w.Send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
  w.Handle("A");
  w.Handle("B");
  EXPECT_EQ(w.Read(), ok + "Connection: keep-alive\r\n\r\nA" + ok + "\r\nB");
  EXPECT_EQ(w.conn->phase(), Phase::Idle);
  // Without keep-alive an HTTP/1.0 connection ends with its answer.
  w.Send("GET /c HTTP/1.0\r\n\r\n");
  w.Handle("C");
  EXPECT_EQ(w.Read(), ok + "Connection: close\r\n\r\nC");
  EXPECT_EQ(w.conn->phase(), Phase::Lingering);
  // A refusal is dated too, and closes a connection an HTTP/1.0 client asked to keep.
  Wire late;
  late.shared.date = w.shared.date;
  late.Send("GET /d HTTP/1.0\r\nConnection: keep-alive\r\n");
  late.At(1s);
  EXPECT_TRUE(late.Read().starts_with("HTTP/1.1 408 Request Timeout\r\nDate: Thu, 17 Dec 2026 18:00:00 GMT\r\n"));
  EXPECT_EQ(late.conn->phase(), Phase::Lingering);
}

// Each of the server's own refusals of a request whose request line said HEAD: the head
// alone, with the length of the body it leaves out; the same request as GET gets the
// body. A request line not read whole, or not valid, is refused as any other.
TEST(ConnTest, TheServersOwnRefusalsOfHeadCarryNoBody) {
  struct Case {
    const char* name;
    int status;
    std::function<void(Wire&, const std::string& method)> send;
    bool headOnly = true;  // a HEAD request is known to be one
  };
  const std::vector<Case> cases{
      {"101 header lines", 431,
       [](Wire& w, const std::string& m) { w.Send(m + " /a HTTP/1.1\r\n" + testing::HeaderLines(101) + "\r\n"); }},
      {"a header line without a colon", 400,
       [](Wire& w, const std::string& m) { w.Send(m + " /a HTTP/1.1\r\nBad Header\r\n\r\n"); }},
      {"a transfer coding other than chunked", 501,
       [](Wire& w, const std::string& m) { w.Send(m + " /a HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n"); }},
      {"past the client's bound", 429,
       [](Wire& w, const std::string& m) {
         w.client.requests = w.opts.MaxClientRequests;  // held by its other connections
         w.Send(m + " /a HTTP/1.1\r\n\r\n");
       }},
      {"a head never finished", 408,
       [](Wire& w, const std::string& m) {
         w.Send(m + " /a HTTP/1.1\r\nHost: x\r\n");
         w.At(1s);
       }},
      {"a body that never comes", 408,
       [](Wire& w, const std::string& m) {
         w.Send(m + " /a HTTP/1.1\r\nContent-Length: 900\r\n\r\n");
         w.At(10s);
       }},
      {"a body that trickles", 408,
       [](Wire& w, const std::string& m) {
         w.Send(m + " /a HTTP/1.1\r\nContent-Length: 900\r\n\r\nabc");
         w.At(3s);
       }},
      {"a head cut short by the client's end", 400,
       [](Wire& w, const std::string& m) {
         w.Send(m + " /a HTTP/1.1\r\nHost: x\r\n");
         ::shutdown(w.peer, SHUT_WR);
         EXPECT_TRUE(w.Pump());
       }},
      {"past the memory budget", 503,
       [](Wire& w, const std::string& m) {
         w.shared.buffered = w.opts.MaxBufferedBytes - 100;  // held by other connections
         w.Send(m + " /a HTTP/1.1\r\nContent-Length: 900\r\n\r\n" + std::string(300, 'b'));
       }},
      {"a request line too long", 414,
       [](Wire& w, const std::string& m) { w.Send(m + " /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n"); },
       false},
      {"a malformed request line", 400, [](Wire& w, const std::string& m) { w.Send(m + "  /a HTTP/1.1\r\n\r\n"); },
       false},
      {"an unknown version", 505, [](Wire& w, const std::string& m) { w.Send(m + " /a HTTP/2.0\r\n\r\n"); }, false},
      {"a target that is no path", 400, [](Wire& w, const std::string& m) { w.Send(m + " a HTTP/1.1\r\n\r\n"); },
       false},
  };
  for (const Case& c : cases) {
    for (const std::string method : {"HEAD", "GET"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + method);
      Wire w(smallOptions(), true);
      c.send(w, method);
      EXPECT_FALSE(w.conn->HasRequest());
      bool ended = false;
      const std::string got = w.ReadToEnd(&ended);
      EXPECT_TRUE(ended);
      const size_t end = got.find("\r\n\r\n");
      ASSERT_NE(end, std::string::npos) << got;
      const std::string head = got.substr(0, end + 4), body = got.substr(end + 4);
      EXPECT_TRUE(head.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << head;
      const std::string want = std::string(StatusText(c.status)) + "\n";
      EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(want.size()) + "\r\n"), std::string::npos) << head;
      EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
      EXPECT_EQ(body, method == "HEAD" && c.headOnly ? "" : want);
      EXPECT_EQ(w.shared.buffered, c.status == 503 ? w.opts.MaxBufferedBytes - 100 : 0u);
    }
  }
  // A HEAD request handed over and answered by its handler keeps the rule too.
  Wire w;
  w.Send("HEAD /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
  w.Handle("hello", 404);
  w.Handle("hello", 404);
  EXPECT_EQ(w.Read(),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\n"
            "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nhello");
}

}  // namespace
}  // namespace http
