#include "http/conn.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

namespace http {

namespace {

// Lingering on a closing connection: long enough for a client to finish a send it had
// begun (a body or head refused in its middle) and read the answer.
constexpr auto kLinger = std::chrono::seconds(2);
// Reads for one connection per event, so that none starves the others.
constexpr int kReadsPerEvent = 4;
constexpr size_t kReadChunk = size_t(16) << 10;
// How every answer's status line begins (EncodeHead): sent ahead of the answer to a
// client that has ended its side, whose socket answers it with a reset once closed.
constexpr std::string_view kAhead = "HTTP/1.1 ";

}  // namespace

void ConnShared::ErrorAnswer(int status, Response& w) const { opts.FillErrorAnswer(status, w); }

HeadParts ConnShared::Head(bool close, bool keepAlive) const {
  return {.close = close, .keepAlive = keepAlive && !close, .date = date ? date() : "", .extra = &opts.AnswerHeaders};
}

std::string ConnShared::Refusal(int status) const {
  Response w;
  ErrorAnswer(status, w);
  return EncodeHead(w, Head(true, false)) + w.body;
}

Conn::Conn(int fd, ConnShared& shared, ClientCount* client, Clock::time_point now)
    : fd_(fd), shared_(shared), client_(client), deadline_(now + shared.opts.HeaderTimeout), parser_(shared.opts) {}

Conn::~Conn() { Close(); }

uint32_t Conn::Interest() const {
  switch (phase_) {
    case Phase::Idle:
    case Phase::Reading:
    case Phase::Lingering:
      return EPOLLIN | EPOLLRDHUP;
    case Phase::Handling:
      // Once the end is seen, only a reset (EPOLLERR, EPOLLHUP) is news.
      return ended_ ? 0u : uint32_t(EPOLLRDHUP);
    case Phase::Writing:
      return EPOLLOUT;
    case Phase::Closed:
      return 0;
  }
  return 0;
}

void Conn::OnEvents(uint32_t events, Clock::time_point now) {
  if (events & EPOLLERR) return Close();
  // The end of the client's side follows all it sent.
  if (events & EPOLLRDHUP) ended_ = true;
  switch (phase_) {
    case Phase::Idle:
    case Phase::Reading:
      return readRequest(now);
    case Phase::Handling:
      if (events & EPOLLHUP) return Close();
      // A client that has ended its side may still read, or may have gone: which one
      // only a write tells.
      if (ended_) probe();
      return;
    case Phase::Writing:
      if (events & EPOLLOUT) return write(now);
      if (events & EPOLLHUP) Close();
      return;
    case Phase::Lingering:
      return drain();
    case Phase::Closed:
      return;
  }
}

void Conn::Tick(Clock::time_point now) {
  const Options& o = shared_.opts;
  switch (phase_) {
    case Phase::Reading:
      if (now >= deadline_) return refuse(408, now);
      // A body that trickles in holds its connection and its bytes: past its grace it
      // must keep up a minimum rate on average.
      if (bodyBegun_ && o.MinBodyRate > 0 && now - bodyStart_ > o.BodyRateGrace) {
        double seconds = std::chrono::duration<double>(now - bodyStart_).count();
        if (double(parser_.BodyBytes()) < double(o.MinBodyRate) * seconds) refuse(408, now);
      }
      return;
    case Phase::Idle:
    case Phase::Writing:
    case Phase::Lingering:
      if (now >= deadline_) Close();
      return;
    case Phase::Handling:
    case Phase::Closed:
      return;
  }
}

void Conn::Stop() {
  if (phase_ == Phase::Idle) Close();
}

void Conn::readRequest(Clock::time_point now) {
  char buf[kReadChunk];
  for (int i = 0; i < kReadsPerEvent && (phase_ == Phase::Idle || phase_ == Phase::Reading); ++i) {
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n > 0) {
      in_.append(buf, size_t(n));
      advance(now);
    } else if (n == 0) {
      // The client has ended its side: what it sent whole has been answered, and a
      // request cut short never will be (a head cut short is refused).
      ended_ = true;
      parser_.End();
      RequestParser::State state = parser_.state();
      if (state == RequestParser::State::Head || state == RequestParser::State::Done) return Close();
      return advance(now);
    } else if (errno == EINTR) {
      --i;
    } else {
      if (errno != EAGAIN && errno != EWOULDBLOCK) Close();
      return;
    }
  }
}

void Conn::advance(Clock::time_point now) {
  const Options& o = shared_.opts;
  size_t used = 0;
  if (parser_.state() == RequestParser::State::Head) {
    used = parser_.FeedHead(in_);
    if (phase_ == Phase::Idle && parser_.Started()) {
      phase_ = Phase::Reading;
      // A connection's first request has been due since the accept.
      if (served_) deadline_ = now + o.HeaderTimeout;
    }
    // A request counts against its client from the end of its head: one past the
    // bound is refused there, before "100 Continue" and before its body is taken.
    RequestParser::State state = parser_.state();
    if (client_ && (state == RequestParser::State::Body || state == RequestParser::State::Done)) {
      if (client_->requests >= o.MaxClientRequests) return refuse(429, now);
      ++client_->requests;
      counted_ = true;
    }
  }
  used += parser_.Feed(std::string_view(in_).substr(used));
  in_.erase(0, used);
  if (!charge()) return refuse(503, now);
  switch (parser_.state()) {
    case RequestParser::State::Head:
      return;
    case RequestParser::State::Body:
      if (!bodyBegun_) {
        bodyBegun_ = true;
        bodyStart_ = now;
        deadline_ = now + o.BodyTimeout;
        if (parser_.ExpectsContinue()) sendContinue();
      }
      return;
    case RequestParser::State::Done:
      return dispatch();
    case RequestParser::State::Failed:
      return refuse(parser_.ErrorStatus(), now);
  }
}

bool Conn::charge() {
  size_t held = parser_.Req().body.size();
  shared_.buffered = shared_.buffered - bodyCharge_ + held;
  bodyCharge_ = held;
  shared_.peak = std::max(shared_.peak, shared_.buffered);
  return shared_.buffered <= shared_.opts.MaxBufferedBytes;
}

void Conn::sendContinue() {
  // Nothing else is unsent on the connection, so the socket takes these few bytes whole.
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  if (::send(fd_, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != ssize_t(kContinue.size())) {
    Close();
  }
}

void Conn::dispatch() {
  phase_ = Phase::Handling;
  headOnly_ = parser_.HeadRequest();
  taken_ = false;
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  probed_ = false;
  ahead_ = 0;
  if (ended_) probe();
}

void Conn::probe() {
  if (std::exchange(probed_, true)) return;
  // Nothing else is unsent but what the kernel holds: a full socket sends nothing ahead,
  // and its unread bytes make a closing client reset the connection all the same.
  ssize_t n = ::send(fd_, kAhead.data(), kAhead.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > 0) {
    ahead_ = size_t(n);
  } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    Close();
  }
}

Request Conn::TakeRequest(size_t* charged) {
  taken_ = true;
  *charged = std::exchange(bodyCharge_, 0);
  // The request's place among its client's requests goes with it, until Answer.
  counted_ = false;
  Request r = std::move(parser_.Req());
  r.cancel = cancel_;
  return r;
}

bool Conn::Answer(std::optional<Response> w, Clock::time_point now) {
  if (phase_ != Phase::Handling) return false;
  counted_ = client_ != nullptr;
  if (!w) {
    w.emplace();
    shared_.ErrorAnswer(500, *w);
  }
  answer(std::move(*w), now, true);
  return true;
}

void Conn::answer(Response w, Clock::time_point now, bool bounded) {
  // A 503 says the service is overloaded: its connection ends with it, as the server's
  // own refusals do, so that clients it turns away hold no connection slot meanwhile.
  close_ = close_ || shared_.stopping || !parser_.KeepAlive() || w.status == 503;
  // The status says there is no body: bytes a handler set would be read as the start
  // of the next answer.
  if (Bodyless(w.status)) std::string().swap(w.body);
  if (bounded && !headOnly_ && shared_.buffered + w.body.size() > shared_.opts.MaxBufferedBytes) {
    w = Response{};
    shared_.ErrorAnswer(503, w);
    close_ = true;
  }
  // An HTTP/1.0 client takes the connection for closed unless told otherwise.
  outHead_ = EncodeHead(w, shared_.Head(close_, parser_.Http10()));
  // A HEAD answer has the length of the body it leaves out.
  if (!headOnly_) outBody_ = std::move(w.body);
  answerCharge_ = outHead_.size() + outBody_.size();
  shared_.buffered += answerCharge_;
  shared_.peak = std::max(shared_.peak, shared_.buffered);
  // What went ahead is the answer's own start.
  sent_ = std::exchange(ahead_, 0);
  if (outHead_.compare(0, sent_, kAhead, 0, sent_) != 0) return Close();
  phase_ = Phase::Writing;
  deadline_ = now + shared_.opts.WriteTimeout;
  write(now);
}

void Conn::refuse(int status, Clock::time_point now) {
  shared_.buffered -= bodyCharge_;
  bodyCharge_ = 0;
  std::string().swap(parser_.Req().body);
  in_.clear();
  close_ = true;
  // A HEAD request read far enough to be known as one gets no content, whoever answers.
  headOnly_ = parser_.HeadRequest();
  Response w;
  shared_.ErrorAnswer(status, w);
  // The server's own few bytes are sent past the bound.
  answer(std::move(w), now, false);
}

void Conn::write(Clock::time_point now) {
  const size_t total = outHead_.size() + outBody_.size();
  while (sent_ < total) {
    iovec v[2];
    size_t count = 0;
    if (sent_ < outHead_.size()) {
      v[count++] = {outHead_.data() + sent_, outHead_.size() - sent_};
      if (!outBody_.empty()) v[count++] = {outBody_.data(), outBody_.size()};
    } else {
      v[count++] = {outBody_.data() + (sent_ - outHead_.size()), total - sent_};
    }
    msghdr m{};
    m.msg_iov = v;
    m.msg_iovlen = count;
    ssize_t n = ::sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent_ += size_t(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else if (errno != EINTR) {
      return Close();
    }
  }
  answered(now);
}

void Conn::release() {
  shared_.buffered -= bodyCharge_ + answerCharge_;
  bodyCharge_ = answerCharge_ = 0;
  std::string().swap(outHead_);
  std::string().swap(outBody_);
  if (counted_) --client_->requests;
  counted_ = false;
}

void Conn::answered(Clock::time_point now) {
  release();
  // A stop that came while the answer went out ends the connection too.
  if (close_ || shared_.stopping) {
    ::shutdown(fd_, SHUT_WR);
    phase_ = Phase::Lingering;
    deadline_ = now + kLinger;
    in_.clear();
    return;
  }
  parser_.Reset();
  served_ = true;
  bodyBegun_ = false;
  phase_ = Phase::Idle;
  deadline_ = now + shared_.opts.IdleTimeout;
  if (!in_.empty()) advance(now);
}

void Conn::drain() {
  char buf[kReadChunk];
  for (int i = 0; i < kReadsPerEvent; ++i) {
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return Close();
    if (n < 0 && errno != EINTR) return;
  }
}

void Conn::Close() {
  if (phase_ == Phase::Closed) return;
  if (phase_ == Phase::Handling) cancel_->store(true);
  release();
  ::close(fd_);
  phase_ = Phase::Closed;
}

}  // namespace http
