#include "http/loop.h"

#include "http/call.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace http {

using lattice::Error;
using lattice::Errorf;

namespace {

constexpr uint64_t kListenerID = 0;
constexpr uint64_t kWakeID = 1;
// How late a deadline may be noticed.
constexpr auto kTick = std::chrono::milliseconds(100);
// Lingering on a closing connection: long enough for a client to finish a send it had
// begun (a body or head refused in its middle) and read the answer.
constexpr auto kLinger = std::chrono::seconds(2);
// Accepting waits this long after the process ran out of descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Work done for one connection per wake-up, so that none starves the others.
constexpr int kReadsPerEvent = 4;
constexpr int kAcceptsPerEvent = 64;
constexpr size_t kReadChunk = size_t(16) << 10;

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

// The server's side of one request: its first answer goes to the outbox, and one that
// never comes (the last holder gone without one) is a 500.
class Loop::Exchange final : public AnswerSink {
 public:
  Exchange(std::shared_ptr<Outbox> box, uint64_t id, size_t charged)
      : box_(std::move(box)), id_(id), charged_(charged) {}
  ~Exchange() override { Abandon(); }
  void Deliver(Response w) override {
    if (!given_.exchange(true)) box_->Post({id_, std::move(w), charged_});
  }
  void Abandon() override {
    if (!given_.exchange(true)) box_->Post({id_, std::nullopt, charged_});
  }

 private:
  const std::shared_ptr<Outbox> box_;
  const uint64_t id_;
  const size_t charged_;
  std::atomic<bool> given_{false};
};

Loop::Loop(int listenFd, Handler handler, const Options& opts)
    : handler_(std::move(handler)),
      opts_(opts),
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
  for (auto& [id, c] : conns_) {
    if (c->phase != Phase::Closed) ::close(c->fd);
  }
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
    if (stopping_ && live_ == 0 && running_.empty()) break;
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
    for (int i = 0; i < n; ++i) {
      uint64_t id = events[i].data.u64;
      if (id == kListenerID) {
        acceptAll();
      } else if (id == kWakeID) {
        collect();
      } else if (auto it = conns_.find(id); it != conns_.end()) {
        onEvent(*it->second, events[i].events);
      }
    }
    Clock::time_point now = Clock::now();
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

void Loop::abandonAll() {
  size_t count = running_.size();
  for (auto& [id, cancel] : running_) cancel->store(true);
  running_.clear();
  for (auto& [id, c] : conns_) {
    if (c->phase == Phase::Reading || c->phase == Phase::Writing) ++count;
    close(*c);
  }
  parked_.clear();
  abandoned_ = count;
  reap();
}

void Loop::beginStop() {
  stopping_ = true;
  if (listenFd_ >= 0) {
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
    ::close(listenFd_);
    listenFd_ = -1;
  }
  for (auto& [id, c] : conns_) {
    if (c->phase == Phase::Idle) close(*c);
  }
  reap();
}

void Loop::acceptAll() {
  Clock::time_point now = Clock::now();
  for (int i = 0; i < kAcceptsPerEvent && !stopping_ && live_ < opts_.MaxConnections; ++i) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        acceptPausedUntil_ = now + kAcceptPause;
      }
      break;
    }
    // Answers go out in one write each; nothing is gained by holding them back.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto c = std::make_unique<Conn>();
    c->id = nextId_++;
    c->fd = fd;
    c->deadline = now + opts_.HeaderTimeout;
    c->parser = RequestParser(opts_);
    c->events = EPOLLIN;
    epoll_event ev{EPOLLIN, {.u64 = c->id}};
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      continue;
    }
    ++live_;
    conns_.emplace(c->id, std::move(c));
  }
  updateAccepting();
}

void Loop::updateAccepting() {
  bool want = !stopping_ && live_ < opts_.MaxConnections && Clock::now() >= acceptPausedUntil_;
  if (listenFd_ < 0 || want == accepting_) return;
  epoll_event ev{want ? uint32_t(EPOLLIN) : 0u, {.u64 = kListenerID}};
  if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &ev) == 0) accepting_ = want;
}

void Loop::onEvent(Conn& c, uint32_t events) {
  if (events & EPOLLERR) return close(c);
  switch (c.phase) {
    case Phase::Idle:
    case Phase::Reading:
      return readRequest(c);
    case Phase::Writing:
      if (events & EPOLLOUT) return write(c);
      if (events & EPOLLHUP) return close(c);
      return;
    case Phase::Lingering:
      return drain(c);
    case Phase::Handling:
      // Not read from, so pipelined bytes wait; a client gone shows here, and its
      // request is cancelled.
      if (events & (EPOLLHUP | EPOLLRDHUP)) close(c);
      return;
    case Phase::Closed:
      return;
  }
}

void Loop::readRequest(Conn& c) {
  char buf[kReadChunk];
  for (int i = 0; i < kReadsPerEvent && (c.phase == Phase::Idle || c.phase == Phase::Reading); ++i) {
    ssize_t n = ::recv(c.fd, buf, sizeof(buf), 0);
    if (n > 0) {
      c.in.append(buf, size_t(n));
      advance(c);
    } else if (n == 0) {
      c.parser.End();
      if (c.parser.state() == RequestParser::State::Head) return close(c);
      return advance(c);
    } else if (errno == EINTR) {
      --i;
    } else {
      if (errno != EAGAIN && errno != EWOULDBLOCK) close(c);
      return;
    }
  }
}

void Loop::advance(Conn& c) {
  c.in.erase(0, c.parser.Feed(c.in));
  Clock::time_point now = Clock::now();
  if (c.phase == Phase::Idle && c.parser.Started()) {
    c.phase = Phase::Reading;
    // A connection's first request has been due since the accept.
    if (c.served) c.deadline = now + opts_.HeaderTimeout;
  }
  if (!charge(c)) return;
  switch (c.parser.state()) {
    case RequestParser::State::Head:
      return;
    case RequestParser::State::Body:
      if (!c.bodyBegun) {
        c.bodyBegun = true;
        c.deadline = now + opts_.BodyTimeout;
        if (c.parser.ExpectsContinue()) sendContinue(c);
      }
      return;
    case RequestParser::State::Done:
      return dispatch(c);
    case RequestParser::State::Failed:
      return answerError(c, c.parser.ErrorStatus());
  }
}

bool Loop::charge(Conn& c) {
  size_t held = c.parser.Req().body.size();
  buffered_ = buffered_ - c.charged + held;
  c.charged = held;
  if (buffered_ <= opts_.MaxBufferedBytes) return true;
  answerError(c, 503);
  return false;
}

void Loop::sendContinue(Conn& c) {
  // Nothing else is unsent on the connection, so the socket takes these few bytes whole.
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  if (::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != ssize_t(kContinue.size())) {
    close(c);
  }
}

void Loop::dispatch(Conn& c) {
  c.phase = Phase::Handling;
  c.headOnly = c.parser.Req().method == "HEAD";
  setEvents(c, EPOLLRDHUP);
  c.cancel = std::make_shared<std::atomic<bool>>(false);
  running_.emplace(c.id, c.cancel);
  if (workers_.Full()) {
    parked_.push_back(c.id);
  } else {
    handOver(c);
  }
}

void Loop::handOver(Conn& c) {
  Request req = std::move(c.parser.Req());
  req.cancel = c.cancel;
  auto exchange = std::make_shared<Exchange>(outbox_, c.id, std::exchange(c.charged, 0));
  workers_.Push([this, exchange = std::move(exchange), req = std::move(req)]() mutable {
    // A client gone before its handler starts, or a stop past its deadline: dropped.
    if (!req.Cancelled()) RunHandler(handler_, req, exchange);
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
  for (Done& d : done) {
    running_.erase(d.id);
    buffered_ -= d.charged;
    auto it = conns_.find(d.id);
    if (it == conns_.end() || it->second->phase != Phase::Handling) continue;
    if (!d.answer) {
      d.answer.emplace();
      errorAnswer(500, *d.answer);
    }
    answer(*it->second, std::move(*d.answer));
  }
  while (!parked_.empty() && !workers_.Full()) {
    auto it = conns_.find(parked_.front());
    parked_.pop_front();
    if (it != conns_.end() && it->second->phase == Phase::Handling) handOver(*it->second);
  }
}

void Loop::answer(Conn& c, Response w) {
  c.close = c.close || stopping_ || !c.parser.KeepAlive();
  c.outHead = EncodeHead(w, c.close);
  c.outBody = c.headOnly ? std::string() : std::move(w.body);
  c.sent = 0;
  c.phase = Phase::Writing;
  c.deadline = Clock::now() + opts_.WriteTimeout;
  write(c);
}

void Loop::answerError(Conn& c, int status) {
  buffered_ -= c.charged;
  c.charged = 0;
  std::string().swap(c.parser.Req().body);
  c.in.clear();
  c.close = true;
  c.headOnly = false;
  Response w;
  errorAnswer(status, w);
  answer(c, std::move(w));
}

void Loop::errorAnswer(int status, Response& w) const {
  if (opts_.ErrorAnswer) return opts_.ErrorAnswer(status, w);
  WriteError(w, status, status == 500 ? std::string_view("internal error") : StatusText(status));
}

void Loop::write(Conn& c) {
  const size_t total = c.outHead.size() + c.outBody.size();
  while (c.sent < total) {
    iovec v[2];
    size_t count = 0;
    if (c.sent < c.outHead.size()) {
      v[count++] = {c.outHead.data() + c.sent, c.outHead.size() - c.sent};
      if (!c.outBody.empty()) v[count++] = {c.outBody.data(), c.outBody.size()};
    } else {
      v[count++] = {c.outBody.data() + (c.sent - c.outHead.size()), total - c.sent};
    }
    msghdr m{};
    m.msg_iov = v;
    m.msg_iovlen = count;
    ssize_t n = ::sendmsg(c.fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      c.sent += size_t(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return setEvents(c, EPOLLOUT);
    } else if (errno != EINTR) {
      return close(c);
    }
  }
  answered(c);
}

void Loop::answered(Conn& c) {
  std::string().swap(c.outHead);
  std::string().swap(c.outBody);
  Clock::time_point now = Clock::now();
  if (c.close) {
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Phase::Lingering;
    c.deadline = now + kLinger;
    c.in.clear();
    return setEvents(c, EPOLLIN);
  }
  c.parser.Reset();
  c.served = true;
  c.bodyBegun = false;
  c.phase = Phase::Idle;
  c.deadline = now + opts_.IdleTimeout;
  setEvents(c, EPOLLIN);
  if (!c.in.empty()) advance(c);
}

void Loop::drain(Conn& c) {
  char buf[kReadChunk];
  for (int i = 0; i < kReadsPerEvent; ++i) {
    ssize_t n = ::recv(c.fd, buf, sizeof(buf), 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return close(c);
    if (n < 0 && errno != EINTR) return;
  }
}

void Loop::sweep(Clock::time_point now) {
  for (auto& [id, c] : conns_) {
    if (c->phase == Phase::Closed || c->phase == Phase::Handling || now < c->deadline) continue;
    if (c->phase == Phase::Reading) {
      answerError(*c, 408);
    } else {
      close(*c);
    }
  }
  updateAccepting();
}

void Loop::close(Conn& c) {
  if (c.phase == Phase::Closed) return;
  if (c.phase == Phase::Handling) {
    c.cancel->store(true);
    // A parked request is dropped here; one handed over is answered to no one.
    if (std::erase(parked_, c.id)) running_.erase(c.id);
  }
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, c.fd, nullptr);
  ::close(c.fd);
  c.phase = Phase::Closed;
  buffered_ -= c.charged;
  c.charged = 0;
  --live_;
  closed_.push_back(c.id);
}

void Loop::reap() {
  for (uint64_t id : closed_) conns_.erase(id);
  closed_.clear();
  updateAccepting();
}

void Loop::setEvents(Conn& c, uint32_t events) {
  if (c.phase == Phase::Closed || c.events == events) return;
  epoll_event ev{events, {.u64 = c.id}};
  ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &ev);
  c.events = events;
}

}  // namespace http
