// Loop: the event loop under Server (see server.h for what it guarantees). One epoll set
// holds the listener, every connection (a Conn, see conn.h) and a wake-up descriptor
// that workers, Responders and Stop write to. The loop accepts (refusing at once what
// is past the connection bounds), tells each Conn what its socket showed, hands whole
// requests to the workers and answers back to their Conn, and checks deadlines every
// 100 ms. The loop alone touches its connections: answers come back through the outbox.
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

#include "http/conn.h"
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
  // request handed to a worker has come back, or until the stop deadline.
  lattice::Error Run();
  // Any thread. Requests in progress may finish until deadline; an earlier deadline of
  // a later call holds.
  void Stop(std::chrono::steady_clock::time_point deadline);
  // After Run: the requests in progress when the stop deadline passed.
  size_t Abandoned() const { return abandoned_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::unique_ptr<Conn> conn;
    int fd;
    std::string client;   // key of clients_
    uint32_t events = 0;  // the epoll interest
    bool reaping = false;  // closed, and in closed_
    bool parked = false;   // in parked_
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
  void settle(uint64_t id, Entry& e);
  void handOver(uint64_t id, Entry& e);
  void collect();
  // A request whose connection had gone gives back its place among its client's.
  void giveBack(const std::string& key);
  void sweep(Clock::time_point now);
  void giveMemoryBack(Clock::time_point now);
  void reap();
  void beginStop();
  void abandonAll();

  const Handler handler_;
  const Options opts_;
  ConnShared shared_;
  int listenFd_;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  bool accepting_ = false;
  Clock::time_point acceptPausedUntil_;
  Clock::time_point nextGiveBack_;
  std::unordered_map<uint64_t, Entry> conns_;
  std::unordered_map<std::string, ClientCount> clients_;
  uint64_t nextId_ = 2;           // 0 and 1 name the listener and the wake-up descriptor
  std::vector<uint64_t> closed_;  // erased once the events of a wake-up are handled
  std::deque<uint64_t> parked_;   // whole requests waiting for room in the queue
  // Requests handed to workers, not yet answered (their connection may be gone), with
  // their client's key.
  std::unordered_map<uint64_t, std::string> running_;
  bool stopping_ = false;
  std::atomic<bool> stopRequested_{false};
  std::atomic<Clock::rep> stopDeadline_{Clock::time_point::max().time_since_epoch().count()};
  size_t abandoned_ = 0;
  std::shared_ptr<Outbox> outbox_;
  // Last, so that it is gone before anything its tasks touch.
  Workers workers_;
};

}  // namespace http
