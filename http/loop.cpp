#include "http/loop.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "http/call.h"

namespace http {

using lattice::Error;
using lattice::Errorf;

namespace {

constexpr uint64_t kListenerID = 0;
constexpr uint64_t kWakeID = 1;
// How late a deadline may be noticed.
constexpr auto kTick = std::chrono::milliseconds(100);
// Accepting waits this long after the process ran out of descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr int kAcceptsPerEvent = 64;
// Freed memory goes back to the system once this much of the budget has been let go.
constexpr size_t kGiveBackAfter = size_t(32) << 20;
constexpr auto kGiveBackEvery = std::chrono::seconds(1);

// The client address of a socket, as bytes: the key of its counts.
std::string peerKey(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET6) {
    const auto& in = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
    return std::string(reinterpret_cast<const char*>(&in), sizeof(in));
  }
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a).sin_addr;
    return std::string(reinterpret_cast<const char*>(&in), sizeof(in));
  }
  return {};
}

}  // namespace

void Loop::Outbox::Post(Done d) {
  std::lock_guard lock(mu);
  if (!open) return;
  done.push_back(std::move(d));
  uint64_t one = 1;
  (void)!::write(wakeFd, &one, sizeof(one));
}

void Loop::Outbox::Close() {
  std::lock_guard lock(mu);
  open = false;
  done.clear();
}

// The server's side of one request: its answer goes to the outbox once it has been
// given (one that never comes, the last holder gone without one, is a 500) and the
// handler has returned, so that what the request holds (its body's share of the budget,
// its place among its client's requests) is held until the work it started has ended.
class Loop::Exchange final : public AnswerSink {
 public:
  Exchange(std::shared_ptr<Outbox> box, uint64_t id, size_t charged)
      : box_(std::move(box)), id_(id), charged_(charged) {}
  ~Exchange() override {
    std::lock_guard lock(mu_);
    given_ = returned_ = true;
    post();
  }
  void Deliver(Response w) override { give(std::move(w)); }
  void Abandon() override { give(std::nullopt); }
  // The handler has returned, or was never run.
  void Returned() {
    std::lock_guard lock(mu_);
    returned_ = true;
    post();
  }

 private:
  void give(std::optional<Response> w) {
    std::lock_guard lock(mu_);
    if (std::exchange(given_, true)) return;
    answer_ = std::move(w);
    post();
  }
  void post() {
    if (given_ && returned_ && !std::exchange(posted_, true)) box_->Post({id_, std::move(answer_), charged_});
  }

  const std::shared_ptr<Outbox> box_;
  const uint64_t id_;
  const size_t charged_;
  std::mutex mu_;
  bool given_ = false, returned_ = false, posted_ = false;  // guarded by mu_
  std::optional<Response> answer_;                         // guarded by mu_
};

Loop::Loop(int listenFd, Handler handler, const Options& opts)
    : handler_(std::move(handler)),
      opts_(opts),
      shared_(opts_, CurrentDate),
      listenFd_(listenFd),
      epollFd_(::epoll_create1(EPOLL_CLOEXEC)),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      outbox_(std::make_shared<Outbox>()),
      workers_(opts.Workers, opts.MaxQueued) {
  outbox_->wakeFd = wakeFd_;
}

Loop::~Loop() {
  outbox_->Close();
  workers_.Stop();
  conns_.clear();
  for (int fd : {listenFd_, epollFd_, wakeFd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void Loop::Stop(Clock::time_point deadline) {
  Clock::rep want = deadline.time_since_epoch().count();
  Clock::rep was = stopDeadline_.load();
  while (want < was && !stopDeadline_.compare_exchange_weak(was, want)) {
  }
  stopRequested_ = true;
  uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof(one));
}

Error Loop::Run() {
  epoll_event wake{EPOLLIN, {.u64 = kWakeID}};
  epoll_event listen{0, {.u64 = kListenerID}};
  if (epollFd_ < 0 || wakeFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wake) != 0 ||
      ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &listen) != 0) {
    return Errorf("serve: %s", std::strerror(errno));
  }
  updateAccepting();
  Error err;
  epoll_event events[64];
  Clock::time_point nextSweep = Clock::now() + kTick;
  for (;;) {
    if (stopRequested_ && !stopping_) beginStop();
    if (stopping_ && conns_.empty() && running_.empty()) break;
    auto wait = kTick;
    if (stopping_) {
      auto left = Clock::time_point(Clock::duration(stopDeadline_.load())) - Clock::now();
      if (left <= Clock::duration::zero()) {
        abandonAll();
        break;
      }
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    int n = ::epoll_wait(epollFd_, events, 64, int(wait.count()));
    if (n < 0 && errno != EINTR) {
      err = Errorf("serve: %s", std::strerror(errno));
      break;
    }
    Clock::time_point now = Clock::now();
    for (int i = 0; i < n; ++i) {
      uint64_t id = events[i].data.u64;
      if (id == kListenerID) {
        acceptAll();
      } else if (id == kWakeID) {
        collect();
      } else if (auto it = conns_.find(id); it != conns_.end()) {
        it->second.conn->OnEvents(events[i].events, now);
        settle(id, it->second);
      }
    }
    if (now >= nextSweep) {
      sweep(now);
      nextSweep = now + kTick;
    }
    reap();
  }
  // Requests still queued see their cancel flag and never run; one still running is
  // left to its worker, and its answer goes nowhere.
  outbox_->Close();
  return err;
}

void Loop::beginStop() {
  stopping_ = true;
  shared_.stopping = true;
  if (listenFd_ >= 0) {
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
    ::close(listenFd_);
    listenFd_ = -1;
  }
  for (auto& [id, e] : conns_) {
    e.conn->Stop();
    settle(id, e);
  }
  reap();
}

void Loop::abandonAll() {
  size_t count = running_.size();
  for (auto& [id, e] : conns_) {
    if (e.conn->InProgress() && !running_.contains(id)) ++count;
    // Closing cancels the request being handled; one whose connection had gone
    // already was cancelled then.
    e.conn->Close();
    settle(id, e);
  }
  running_.clear();
  parked_.clear();
  abandoned_ = count;
  reap();
}

void Loop::acceptAll() {
  Clock::time_point now = Clock::now();
  for (int i = 0; i < kAcceptsPerEvent && !stopping_; ++i) {
    sockaddr_storage peer{};
    socklen_t len = sizeof(peer);
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        acceptPausedUntil_ = now + kAcceptPause;
      }
      break;
    }
    std::string key = peerKey(peer);
    auto client = clients_.find(key);
    size_t fromClient = client == clients_.end() ? 0 : client->second.connections;
    if (conns_.size() >= opts_.MaxConnections || fromClient >= opts_.MaxClientConnections) {
      // Told at once rather than left in the backlog. What the client has sent so far
      // is read first, so that closing sends the answer rather than a reset.
      char sink[4096];
      for (int i = 0; i < 4 && ::recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0; ++i) {
      }
      std::string refusal = shared_.Refusal(503);
      (void)::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
      continue;
    }
    // Answers go out in one write each; nothing is gained by holding them back. The
    // kernel holds at most SendBufferBytes of an answer; the rest waits in the budget.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (opts_.SendBufferBytes > 0) {
      int size = int(std::min<size_t>(opts_.SendBufferBytes, size_t(1) << 30));
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    }
    uint64_t id = nextId_++;
    epoll_event ev{EPOLLIN | EPOLLRDHUP, {.u64 = id}};
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      continue;
    }
    ClientCount& count = clients_[key];
    ++count.connections;
    conns_.emplace(id, Entry{std::make_unique<Conn>(fd, shared_, &count, now), fd, std::move(key), ev.events});
  }
  updateAccepting();
}

void Loop::updateAccepting() {
  bool want = !stopping_ && Clock::now() >= acceptPausedUntil_;
  if (listenFd_ < 0 || want == accepting_) return;
  epoll_event ev{want ? uint32_t(EPOLLIN) : 0u, {.u64 = kListenerID}};
  if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &ev) == 0) accepting_ = want;
}

// After anything the connection did: its interest, its request, its end.
void Loop::settle(uint64_t id, Entry& e) {
  Conn& c = *e.conn;
  if (c.phase() == Conn::Phase::Closed) {
    if (!std::exchange(e.reaping, true)) closed_.push_back(id);
    return;
  }
  if (c.HasRequest()) {
    if (workers_.Full()) {
      if (!std::exchange(e.parked, true)) parked_.push_back(id);
    } else {
      handOver(id, e);
    }
  }
  uint32_t want = c.Interest();
  if (want != e.events) {
    epoll_event ev{want, {.u64 = id}};
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, e.fd, &ev);
    e.events = want;
  }
}

void Loop::handOver(uint64_t id, Entry& e) {
  size_t charged = 0;
  Request req = e.conn->TakeRequest(&charged);
  running_.emplace(id, e.client);
  auto exchange = std::make_shared<Exchange>(outbox_, id, charged);
  workers_.Push([this, exchange = std::move(exchange), req = std::move(req)] {
    // A client gone before its handler starts, or a stop past its deadline: dropped.
    if (!req.Cancelled()) RunHandler(handler_, req, exchange);
    exchange->Returned();
  });
}

void Loop::collect() {
  uint64_t count;
  (void)!::read(wakeFd_, &count, sizeof(count));
  std::vector<Done> done;
  {
    std::lock_guard lock(outbox_->mu);
    done.swap(outbox_->done);
  }
  Clock::time_point now = Clock::now();
  for (Done& d : done) {
    shared_.buffered -= d.charged;
    auto run = running_.find(d.id);
    if (run == running_.end()) continue;
    std::string client = std::move(run->second);
    running_.erase(run);
    auto it = conns_.find(d.id);
    bool taken = it != conns_.end() && it->second.conn->Answer(std::move(d.answer), now);
    if (it != conns_.end()) settle(d.id, it->second);
    // Its client gone, the request held its place until now.
    if (!taken) giveBack(client);
  }
  while (!parked_.empty() && !workers_.Full()) {
    uint64_t id = parked_.front();
    parked_.pop_front();
    auto it = conns_.find(id);
    if (it == conns_.end()) continue;  // closed meanwhile (ids are never reused)
    it->second.parked = false;
    if (it->second.conn->HasRequest()) handOver(id, it->second);
  }
}

void Loop::giveBack(const std::string& key) {
  auto client = clients_.find(key);
  if (client != clients_.end() && --client->second.requests == 0 && client->second.connections == 0) {
    clients_.erase(client);
  }
}

void Loop::sweep(Clock::time_point now) {
  for (auto& [id, e] : conns_) {
    e.conn->Tick(now);
    settle(id, e);
  }
  updateAccepting();
  giveMemoryBack(now);
}

void Loop::giveMemoryBack(Clock::time_point now) {
#ifdef __GLIBC__
  // The allocator keeps freed bodies and answers for reuse, resident: once many of them
  // are gone, their pages go back to the system, at most once a second.
  if (shared_.peak < shared_.buffered + kGiveBackAfter || now < nextGiveBack_) return;
  ::malloc_trim(0);
  shared_.peak = shared_.buffered;
  nextGiveBack_ = now + kGiveBackEvery;
#else
  (void)now;
#endif
}

void Loop::reap() {
  for (uint64_t id : closed_) {
    auto it = conns_.find(id);
    if (it == conns_.end()) continue;
    auto client = clients_.find(it->second.client);
    conns_.erase(it);
    if (client != clients_.end() && --client->second.connections == 0 && client->second.requests == 0) {
      clients_.erase(client);
    }
  }
  closed_.clear();
  updateAccepting();
}

}  // namespace http
