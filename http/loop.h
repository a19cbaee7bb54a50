// Loop: the event loop under Server (see server.h for what it guarantees). One epoll set
// holds the listener, every connection and a wake-up descriptor that workers and
// Stop write to. Each connection moves through phases:
//   Idle      waiting for the first byte of a request (idle deadline)
//   Reading   a request has begun: head, then body, each with its deadline
//   Handling  the whole request is queued or parked, or its handler runs: not read from
//   Writing   the answer goes out as the client takes it (write deadline)
//   Lingering the answer is out and the write side shut: what the client still sends is
//             read and dropped for a moment, so that closing does not reset the
//             connection before the client has read the answer
// Deadlines are checked every 100 ms; the loop alone touches its connections:
// workers only hand answers back through done_.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/parser.h"
#include "http/server.h"
#include "http/workers.h"
#include "lattice/utils/errors.h"

namespace http {

class Loop {
 public:
  // Takes over listenFd, a listening non-blocking socket.
  Loop(int listenFd, Handler handler, const Options& opts);
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  ~Loop();

  // Serves until Stop and until every connection it left open has closed and every
  // request handed to a worker has come back.
  lattice::Error Run();
  // Any thread. Requests in progress may finish until deadline; an earlier deadline of
  // a later call holds.
  void Stop(std::chrono::steady_clock::time_point deadline);
  // After Run: the requests in progress when the stop deadline passed.
  size_t Abandoned() const { return abandoned_; }

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { Idle, Reading, Handling, Writing, Lingering, Closed };
  struct Conn {
    uint64_t id = 0;
    int fd = -1;
    Phase phase = Phase::Idle;
    Clock::time_point deadline;
    uint32_t events = 0;  // the epoll interest
    RequestParser parser;
    std::string in;       // read and not yet parsed: the start of a pipelined request
    size_t charged = 0;   // body bytes counted in buffered_
    bool served = false;  // an answer went out: later requests start idle
    bool bodyBegun = false;
    bool headOnly = false;  // a HEAD request: the answer goes without its body
    bool close = false;     // the connection ends after this answer
    std::string outHead, outBody;
    size_t sent = 0;
    std::shared_ptr<std::atomic<bool>> cancel;  // of the request being handled
  };
  struct Done {
    uint64_t id;
    std::optional<Response> answer;  // none: answered 500
    size_t charged;
  };
  // Where workers and Responders hand answers back; closed once Run has returned, so a
  // late answer touches nothing of a loop that is gone.
  struct Outbox {
    std::mutex mu;
    bool open = true;  // guarded by mu
    int wakeFd = -1;
    std::vector<Done> done;  // guarded by mu
    void Post(Done d);
    void Close();
  };
  class Exchange;

  void acceptAll();
  void updateAccepting();
  void onEvent(Conn& c, uint32_t events);
  void readRequest(Conn& c);
  void advance(Conn& c);
  bool charge(Conn& c);
  void sendContinue(Conn& c);
  void dispatch(Conn& c);
  void handOver(Conn& c);
  void collect();
  void answer(Conn& c, Response w);
  void answerError(Conn& c, int status);
  void errorAnswer(int status, Response& w) const;
  void write(Conn& c);
  void answered(Conn& c);
  void drain(Conn& c);
  void sweep(Clock::time_point now);
  void close(Conn& c);
  void reap();
  void setEvents(Conn& c, uint32_t events);
  void beginStop();
  void abandonAll();

  const Handler handler_;
  const Options opts_;
  int listenFd_;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  bool accepting_ = false;
  Clock::time_point acceptPausedUntil_;
  std::unordered_map<uint64_t, std::unique_ptr<Conn>> conns_;
  size_t live_ = 0;             // connections not Closed
  uint64_t nextId_ = 2;         // 0 and 1 name the listener and the wake-up descriptor
  std::vector<uint64_t> closed_;  // erased once the events of a wake-up are handled
  std::deque<uint64_t> parked_;   // whole requests waiting for room in the queue
  // Requests handed to workers or parked, not yet answered: their cancel flags.
  std::unordered_map<uint64_t, std::shared_ptr<std::atomic<bool>>> running_;
  size_t buffered_ = 0;         // body bytes held
  bool stopping_ = false;
  std::atomic<bool> stopRequested_{false};
  std::atomic<Clock::rep> stopDeadline_{Clock::time_point::max().time_since_epoch().count()};
  size_t abandoned_ = 0;
  std::shared_ptr<Outbox> outbox_;
  // Last, so that it is gone before anything its tasks touch.
  Workers workers_;
};

}  // namespace http
