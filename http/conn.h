// Conn: one connection's phases over a non-blocking stream socket, apart from epoll and
// from the clock: the loop hands it what the socket showed and the time, and asks what
// to watch next and whether a whole request waits for a handler.
//   Idle      waiting for the first byte of a request (idle deadline)
//   Reading   a request has begun: head, then body, each with its deadline, the body at
//             a minimum rate once its grace has passed
//   Handling  the whole request waits for a worker or its handler runs; not read from,
//             so pipelined bytes wait, but a reset is seen and cancels the request.
//             A client that ends its side may still read, or may have closed its
//             socket: the first bytes of the answer, alike for every answer, go out
//             at once, and a closed socket answers them with a reset
//   Writing   the answer goes out as the client takes it (write deadline)
//   Lingering the answer is out and the write side shut: what the client still sends is
//             read and dropped for a moment, so that closing does not reset the
//             connection before the client has read the answer
//   Closed    the socket is closed
// Requests that came whole before the client ended its side are answered in order,
// then the connection closes.
// Request bodies and answers count against one budget of the loop from their first byte
// until their answer comes back, deferred or not (a body) or their last byte is written
// (an answer): both are memory held for clients, and one bound caps it whichever of the
// two holds it. An answer that would pass the bound is replaced by 503.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/message.h"
#include "http/parser.h"
#include "http/server.h"

namespace http {

// What the connections of one loop share, on the loop's thread.
struct ConnShared {
  explicit ConnShared(const Options& o, std::string_view (*dateNow)() = nullptr) : opts(o), date(dateNow) {}
  const Options& opts;
  // The Date of answers (CurrentDate); null gives none, for tests on an injected clock.
  std::string_view (*date)();
  size_t buffered = 0;    // bytes of bodies and answers held, against MaxBufferedBytes
  size_t peak = 0;        // the most buffered since freed memory was last given back
  bool stopping = false;  // every answer closes its connection
  // Fills the answer to a request the server refuses itself.
  void ErrorAnswer(int status, Response& w) const;
  // The server's part of an answer's head.
  HeadParts Head(bool close, bool keepAlive) const;
  // The whole answer, as sent, to a connection refused as soon as it is accepted.
  std::string Refusal(int status) const;
};

// One client address: its connections (counted by the loop) and requests in flight,
// from their head's end until their answer is out; a request whose client has gone
// stays counted until its handler has returned and its answer, deferred or not, has
// come back, so that hanging up frees no share while the work goes on.
struct ClientCount {
  size_t connections = 0;
  size_t requests = 0;
};

class Conn {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Phase { Idle, Reading, Handling, Writing, Lingering, Closed };

  // Takes over fd; client may be null.
  Conn(int fd, ConnShared& shared, ClientCount* client, Clock::time_point now);
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // What the socket showed: EPOLLIN, EPOLLOUT, EPOLLRDHUP, EPOLLHUP, EPOLLERR.
  void OnEvents(uint32_t events, Clock::time_point now);
  // Acts on the deadlines passed by now.
  void Tick(Clock::time_point now);
  // A whole request waits to be taken for its handler.
  bool HasRequest() const { return phase_ == Phase::Handling && !taken_; }
  // The request, its cancel flag set; *charged is what its body holds of the budget,
  // to be given back once its answer comes back. Its place among its client's requests
  // in flight goes with it: a client that hangs up meanwhile frees it only when the
  // work the request started has ended.
  Request TakeRequest(size_t* charged);
  // The answer of the request taken (none: its handler failed, 500), once its handler
  // has returned. Returns whether the connection took it, and the request's place
  // among its client's requests with it; false once the connection has gone, and
  // then that place is the caller's to give back.
  bool Answer(std::optional<Response> w, Clock::time_point now);
  // The server stops: an idle connection closes, and answers close theirs.
  void Stop();
  // Closes at once; a request being handled is cancelled.
  void Close();

  Phase phase() const { return phase_; }
  // The epoll events to watch (EPOLLHUP and EPOLLERR come unasked).
  uint32_t Interest() const;
  // The request in hand: being handled, or its answer being written.
  bool Busy() const { return phase_ == Phase::Handling || phase_ == Phase::Writing; }
  // A request has begun and not been answered.
  bool InProgress() const { return phase_ == Phase::Reading || Busy(); }

 private:
  void readRequest(Clock::time_point now);
  void advance(Clock::time_point now);
  bool charge();
  void sendContinue();
  void dispatch();
  void probe();
  void answer(Response w, Clock::time_point now, bool bounded);
  void refuse(int status, Clock::time_point now);
  void write(Clock::time_point now);
  void answered(Clock::time_point now);
  void drain();
  void release();

  int fd_;
  ConnShared& shared_;
  ClientCount* client_;
  Phase phase_ = Phase::Idle;
  Clock::time_point deadline_;
  RequestParser parser_;
  std::string in_;              // read and not yet parsed: the start of a pipelined request
  size_t bodyCharge_ = 0;       // body bytes counted in shared_.buffered
  size_t answerCharge_ = 0;     // answer bytes counted in shared_.buffered
  bool served_ = false;         // an answer went out: later requests start idle
  bool bodyBegun_ = false;
  Clock::time_point bodyStart_;
  bool headOnly_ = false;       // a HEAD request: the answer goes without its body
  bool close_ = false;          // the connection ends after this answer
  bool taken_ = false;          // the request went to its handler
  bool counted_ = false;        // in client_->requests on this connection's behalf
  bool ended_ = false;          // the client has ended its side: what it sent is all
  bool probed_ = false;         // the request in hand has had its answer's start sent ahead
  size_t ahead_ = 0;            // bytes of it that went
  std::string outHead_, outBody_;
  size_t sent_ = 0;
  std::shared_ptr<std::atomic<bool>> cancel_;  // of the request being handled
};

}  // namespace http
