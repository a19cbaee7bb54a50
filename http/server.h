// Server: serves a Handler over HTTP/1.1 with the bounds that keep one client, or many,
// from stopping or exhausting the service.
//
// Threads: one event loop, on the thread that calls Serve, owns every socket. It
// accepts, reads requests and writes answers without ever blocking on a client, so a
// client that trickles its request or reads its answer slowly holds a connection, never
// a thread. Only whole requests reach the Workers threads, which run the handler (the
// handler has no deadline); its answer goes back to the loop to be written.
//
// Bounds (Options; the parser's Limits are part of them):
//  - the head of a request (request line and header lines) is due HeaderTimeout after
//    its first byte (after the accept, for a connection's first request), its body
//    BodyTimeout after the head, and past BodyRateGrace the body must have come at
//    MinBodyRate bytes a second on average: a request late for either is answered 408
//    and its connection closed, however its bytes trickle in. An answer the client has
//    not taken within WriteTimeout of the handler's end closes the connection; so does
//    IdleTimeout without a byte between requests of a connection kept alive;
//  - MaxQueued whole requests wait for a worker; past that, a request waits in its
//    connection, which is not read from meanwhile;
//  - MaxConnections open at once, and MaxClientConnections of them from one client
//    address: a connection past either is answered 503 and closed at once;
//  - MaxClientRequests requests in flight from one address, from the end of their head
//    until their answer is written (a request whose client has gone: until its handler
//    has returned and its answer, deferred or not, has come back): one more is answered
//    429 at the end of its head, before "100 Continue" and before its body is read;
//  - MaxBufferedBytes of request bodies and answers held at once, a body from its first
//    byte until its answer comes back (a deferred one included), an answer from then
//    until it is written: a body that would pass it is answered 503, and so is a request whose
//    answer would (the answer is dropped). SendBufferBytes is each connection's kernel
//    send buffer (SO_SNDBUF), so that answers a client leaves unread are held in this
//    bound, not in the kernel. Freed, they go back to the system once many are gone.
// Requests the server refuses itself (400, 408, 414, 431, 501, 503, 505) get
// ErrorAnswer's answer and their connection is closed after it; a handler that throws
// gets ErrorAnswer's 500 in place of its answer. A whole, well-framed request that no
// handler may see (Unservable: a missing, doubled or invalid Host, 400; a method not
// served, CONNECT included, 501) gets ErrorAnswer's answer too, on a connection that
// stays open.
// Every answer carries Date and AnswerHeaders; one to an HTTP/1.0 request whose
// connection stays open says "Connection: keep-alive", and one after which the
// connection ends says "Connection: close".
// Shutdown stops accepting, closes idle connections, lets requests in progress finish
// and waits for them until a deadline; at the deadline it cancels what is left (the
// cancel flag of each request still running or queued: queued ones never run), closes
// every connection and Serve returns. A handler that ignores its flag keeps its worker
// thread until it returns; the Server's destructor waits for it.
//
// Cancellation: the request a handler gets carries a cancel flag, set once its client
// has gone (a reset, a failed write); a request whose client went before its handler
// started is dropped unhandled. A client that ends its side of the connection after
// whole requests gets their answers in order, and then the end: since it may have
// closed its socket rather than only shut it for writing, the first bytes of the answer
// (alike for every answer) go out at once, and a closed socket answers them with a
// reset. A handler may defer its answer (Response::Defer) and give it later from any
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http/listener.h"
#include "http/message.h"
#include "http/parser.h"
#include "lattice/utils/errors.h"

namespace http {

struct Options : Limits {
  std::chrono::milliseconds HeaderTimeout{10000};
  std::chrono::milliseconds BodyTimeout{30000};
  std::chrono::milliseconds WriteTimeout{30000};
  std::chrono::milliseconds IdleTimeout{5000};
  std::chrono::milliseconds BodyRateGrace{5000};
  size_t MinBodyRate = size_t(16) << 10;  // bytes a second; 0: none
  size_t Workers = 16;
  size_t MaxQueued = 64;
  size_t MaxConnections = 512;
  size_t MaxClientConnections = 128;
  size_t MaxClientRequests = 8;
  size_t MaxBufferedBytes = size_t(256) << 20;
  size_t SendBufferBytes = size_t(256) << 10;  // 0: the system's default
  // Fills the answer to a request the server refuses, or whose handler threw (500).
  // Called from any thread. Unset: WriteError with the status's reason phrase, and
  // "internal error" for 500.
  std::function<void(int status, Response&)> ErrorAnswer;
  // Header lines of every answer, the server's own refusals included, each unless the
  // answer has one of that name (a service's CORS headers, say).
  std::vector<std::pair<std::string, std::string>> AnswerHeaders;

  // Fills w as ErrorAnswer does, or as it does when unset.
  void FillErrorAnswer(int status, Response& w) const;
};

// What Serve returns after Shutdown: "server closed".
const lattice::Error& ErrServerClosed();

class Loop;

class Server {
 public:
  Server(Handler handler, Options options);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Shuts down without a deadline if still serving, then waits for handlers still
  // running.
  ~Server();

  // Serves the connections of listener until Shutdown, then returns ErrServerClosed;
  // any other end returns its error. Called once.
  lattice::Error Serve(Listener listener);

  // Stops accepting, closes idle connections and waits for the requests in progress
  // until the deadline, then abandons the rest: "shutdown deadline passed: N requests
  // abandoned". Serve returns once the last of them is done, or at the deadline. A
  // second call with an earlier deadline ends the wait then; each call returns once
  // Serve has. Called before Serve, Serve returns at once.
  lattice::Error Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  const Handler handler_;
  const Options opts_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;   // guarded by mu_
  bool done_ = false;      // guarded by mu_
  bool stopping_ = false;  // guarded by mu_
  size_t abandoned_ = 0;   // guarded by mu_, once done_
  // Made by Serve; kept until the destructor, so that handlers still running at a
  // passed deadline find what they use.
  std::unique_ptr<Loop> loop_;  // guarded by mu_
};

}  // namespace http
