#include "fhe/server/http_server.h"

#include <httplib.h>
#include <poll.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace fhe::server {

using lattice::Errorf;
using Clock = std::chrono::steady_clock;

const Error& ErrServerClosed() {
  static const Error e("server closed");
  return e;
}

lattice::Result<std::pair<std::string, int>> SplitHostPort(const std::string& address) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) {
    return lattice::Unexpected(Errorf("address %s: missing port in address", address.c_str()));
  }
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) host = "0.0.0.0";
  int p = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p < 0 || p > 65535) {
    return lattice::Unexpected(Errorf("address %s: invalid port", address.c_str()));
  }
  return std::make_pair(host, p);
}

namespace {

// A fixed set of workers over a bounded queue. enqueue waits while the queue is full,
// which holds back the accept loop instead of letting queued sockets pile up.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(size_t workers, size_t maxQueued) : maxQueued_(maxQueued ? maxQueued : 1) {
    for (size_t i = 0; i < (workers ? workers : 1); ++i) {
      threads_.emplace_back([this] { work(); });
    }
  }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return jobs_.size() < maxQueued_ || stop_; });
    jobs_.push_back(std::move(fn));
    notEmpty_.notify_one();
  }

  // Runs every job already queued, then joins the workers.
  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        notEmpty_.wait(lock, [&] { return !jobs_.empty() || stop_; });
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
        notFull_.notify_one();
      }
      fn();
    }
  }

  const size_t maxQueued_;
  std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

// Phases of a connection, for the time-outs and for shutdown.
enum class Phase {
  Idle,      // waiting for the first byte of the next request
  Reading,   // a request has begun: its head and body are due by deadline
  Handling,  // the handler runs; no deadline
  Writing,   // the answer is due by deadline
};

struct Conn {
  int sock;
  Phase phase = Phase::Idle;
  Clock::time_point deadline;
  bool closeAfter = false;  // part of a body was left unread: no further request
};

// The connection the calling worker thread serves.
thread_local Conn* tlsConn = nullptr;

// The milliseconds left until t, for poll: at least 0, at most a slice of 50 ms so that
// waits notice a shutdown.
int sliceUntil(Clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 50));
}

// The socket of one connection seen through the phase deadline of its Conn: every read
// and write waits at most until the deadline, however the bytes trickle in. Reads are
// buffered, since the library reads request heads a byte at a time.
class ConnStream : public httplib::Stream {
 public:
  explicit ConnStream(Conn& c) : c_(c) {}

  bool is_readable() const override { return pos_ < len_ || wait(POLLIN); }
  bool is_writable() const override { return wait(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      if (!wait(POLLIN)) return -1;
      ssize_t n;
      do {
        n = ::recv(c_.sock, buf_, sizeof(buf_), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      if (!wait(POLLOUT)) return done ? static_cast<ssize_t>(done) : -1;
      // Never blocks: a blocking send of a large answer would wait past the deadline.
      ssize_t n = ::send(c_.sock, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return done ? static_cast<ssize_t>(done) : -1;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { name(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { name(false, ip, port); }
  socket_t socket() const override { return c_.sock; }

  bool Buffered() const { return pos_ < len_; }

 private:
  // Waits until the socket is ready or the phase deadline passes.
  bool wait(short events) const {
    for (;;) {
      Clock::time_point deadline = c_.deadline;
      if (c_.phase != Phase::Handling && Clock::now() >= deadline) return false;
      pollfd p{c_.sock, events, 0};
      int r = ::poll(&p, 1, sliceUntil(deadline));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
  }

  void name(bool peer, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof(a);
    int r = peer ? ::getpeername(c_.sock, reinterpret_cast<sockaddr*>(&a), &len)
                 : ::getsockname(c_.sock, reinterpret_cast<sockaddr*>(&a), &len);
    if (r != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&a);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
      port = ntohs(in->sin_port);
    } else if (a.ss_family == AF_INET6) {
      auto* in = reinterpret_cast<sockaddr_in6*>(&a);
      ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof(text));
      port = ntohs(in->sin6_port);
    }
    ip = text;
  }

  Conn& c_;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
};

const char* reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return status >= 500 ? "Internal Server Error" : "Bad Request";
  }
}

bool hasUnreadBody(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  auto len = req.get_header_value("Content-Length");
  return !len.empty() && len != "0";
}

}  // namespace

struct HTTPServer::Impl : httplib::Server {
  Impl(fhe::server::Handler h, HTTPOptions o) : handler(std::move(h)), opts(o) {
    new_task_queue = [this] { return new BoundedPool(opts.Workers, opts.MaxQueued); };
    // Address reuse for quick restarts, but no port sharing with another process.
    set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // The library must let servePost read (and drop) up to twice the limit itself.
    set_payload_max_length(2 * opts.MaxBodyBytes);
    // The library announces these in its Keep-Alive header; the connection loop below
    // keeps to them.
    set_keep_alive_max_count(kKeepAliveMax);
    set_keep_alive_timeout(kKeepAliveIdle.count());

    // Every method but POST is answered here, before the library would read a body.
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "POST") return HandlerResponse::Unhandled;
      Request r{req.method, req.path, {}, Request::BodyState::Read};
      if (hasUnreadBody(req)) {
        r.bodyState = Request::BodyState::Unreadable;
        markClose();
      }
      dispatch(r, res);
      return HandlerResponse::Handled;
    });
    Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader) { servePost(req, res, reader); });
    // A client that waits for "100 Continue" before a body over the limit gets its
    // answer at once and never sends the body.
    set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (req.method != "POST" || declaredLength(req) <= opts.MaxBodyBytes) return 100;
      Request r{req.method, req.path, {}, Request::BodyState::TooLarge};
      markClose();
      dispatch(r, res);
      return res.status;
    });
    // Answers the library makes itself (malformed request line, over-long URI or
    // header): plain text, like every other error.
    set_error_handler(HandlerWithResponse([this](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty() || res.has_header("Content-Type")) return HandlerResponse::Unhandled;
      // What follows a request the library could not parse cannot be trusted either.
      markClose();
      res.set_content(std::string(reason(res.status)) + "\n", std::string(kTextContentType));
      res.set_header("X-Content-Type-Options", "nosniff");
      return HandlerResponse::Handled;
    }));
    set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      res.status = 500;
      res.set_content("internal error\n", std::string(kTextContentType));
    });
    // Called once an answer is written.
    set_logger([this](const httplib::Request&, const httplib::Response&) { setPhase(Phase::Idle, {}); });
  }

  // One connection, from its accept to its close, on one worker: requests one after the
  // other while the client keeps the connection, at most kKeepAliveMax of them.
  bool process_and_close_socket(socket_t sock) override {
    Conn c{static_cast<int>(sock), Phase::Idle, Clock::now() + opts.ReadTimeout};
    tlsConn = &c;
    ConnStream strm(c);
    bool ret = true;
    for (size_t count = kKeepAliveMax; count > 0; --count) {
      // The first request is due within the read time-out of the accept; later ones
      // may keep the connection idle for the keep-alive time-out. A shutdown ends the
      // wait at once.
      Clock::time_point idleEnd = count == kKeepAliveMax ? c.deadline : Clock::now() + kKeepAliveIdle;
      if (!waitForRequest(c, strm, idleEnd)) break;
      setPhase(Phase::Reading, Clock::now() + opts.ReadTimeout);
      bool closed = false;
      ret = process_request(strm, count == 1, closed, nullptr);
      if (!ret || closed || c.closeAfter) break;
    }
    tlsConn = nullptr;
    ::shutdown(c.sock, SHUT_RDWR);
    ::close(c.sock);
    return ret;
  }

  bool waitForRequest(Conn& c, const ConnStream& strm, Clock::time_point idleEnd) {
    if (strm.Buffered()) return true;
    for (;;) {
      // A request already sent is served even during shutdown; only silence ends here.
      bool stop = stopping.load();
      pollfd p{c.sock, POLLIN, 0};
      int r = ::poll(&p, 1, stop ? 0 : sliceUntil(idleEnd));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
      if (stop || Clock::now() >= idleEnd) return false;
    }
  }

  // The Content-Length of req: 0 when absent, the largest value when malformed.
  static uint64_t declaredLength(const httplib::Request& req) {
    auto len = req.get_header_value("Content-Length");
    if (len.empty()) return 0;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(len.data(), len.data() + len.size(), n);
    if (ec != std::errc() || end != len.data() + len.size()) return UINT64_MAX;
    return n;
  }

  // A body over the limit is read on and thrown away up to twice the limit, so that a
  // client which sends all of it before reading gets its answer; anything larger is
  // not read, and the connection is closed after the answer.
  void servePost(const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader) {
    Request r{req.method, req.path, {}, Request::BodyState::Read};
    const uint64_t drainLimit = 2 * static_cast<uint64_t>(opts.MaxBodyBytes);
    if (declaredLength(req) > drainLimit) {
      r.bodyState = Request::BodyState::TooLarge;
      markClose();
      return dispatch(r, res);
    }
    bool tooLarge = false;
    uint64_t total = 0;
    bool ok = reader([&](const char* data, size_t n) {
      total += n;
      if (total > drainLimit) return false;
      if (!tooLarge && r.body.size() + n > opts.MaxBodyBytes) {
        tooLarge = true;
        std::string().swap(r.body);
      }
      if (!tooLarge) r.body.append(data, n);
      return true;
    });
    if (tooLarge || !ok) {
      std::string().swap(r.body);
      r.bodyState = tooLarge ? Request::BodyState::TooLarge : Request::BodyState::Unreadable;
      if (!ok) markClose();
    }
    dispatch(r, res);
  }

  static void markClose() {
    if (tlsConn != nullptr) tlsConn->closeAfter = true;
  }

  static void setPhase(Phase p, Clock::time_point deadline) {
    if (tlsConn == nullptr) return;
    tlsConn->phase = p;
    tlsConn->deadline = deadline;
  }

  void dispatch(const Request& r, httplib::Response& res) {
    setPhase(Phase::Handling, Clock::time_point::max());
    Response w;
    try {
      handler(r, w);
    } catch (const std::exception&) {
      w = Response{};
      WriteError(w, 500, "internal error");
    }
    setPhase(Phase::Writing, Clock::now() + opts.WriteTimeout);
    res.status = w.status;
    std::string contentType;
    for (auto& [k, v] : w.headers) {
      if (strcasecmp(k.c_str(), "Content-Type") == 0) {
        contentType = v;
      } else {
        res.set_header(k, v);
      }
    }
    if (!w.body.empty() || !contentType.empty()) res.set_content(std::move(w.body), contentType);
  }

  static constexpr size_t kKeepAliveMax = 5;
  static constexpr auto kKeepAliveIdle = std::chrono::seconds(5);

  fhe::server::Handler handler;
  HTTPOptions opts;
  std::atomic<bool> stopping{false};

  std::atomic<int> port{0};
  std::mutex doneMu;
  std::condition_variable doneCv;
  bool serveStarted = false;  // guarded by doneMu
  bool serveDone = false;     // guarded by doneMu
};

HTTPServer::HTTPServer(Handler handler, HTTPOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), options)) {}

HTTPServer::~HTTPServer() {
  bool serving;
  {
    std::lock_guard lock(impl_->doneMu);
    serving = impl_->serveStarted && !impl_->serveDone;
  }
  if (serving) (void)Shutdown(Clock::time_point::max());
}

Error HTTPServer::Listen(const std::string& address) {
  auto hp = SplitHostPort(address);
  if (!hp) return Errorf("listen tcp: %s", hp.error().Message().c_str());
  auto [host, port] = *hp;
  errno = 0;
  int bound = port == 0 ? impl_->bind_to_any_port(host) : (impl_->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    int e = errno;
    return Errorf("listen tcp %s: %s", address.c_str(), e ? std::strerror(e) : "cannot bind");
  }
  impl_->port = bound;
  return {};
}

int HTTPServer::Port() const { return impl_->port; }

Error HTTPServer::Serve() {
  {
    std::lock_guard lock(impl_->doneMu);
    impl_->serveStarted = true;
  }
  bool ok = impl_->stopping.load() || impl_->listen_after_bind();
  bool stopped = impl_->stopping.load();
  {
    std::lock_guard lock(impl_->doneMu);
    impl_->serveDone = true;
  }
  impl_->doneCv.notify_all();
  if (stopped) return ErrServerClosed();
  return ok ? Error() : Errorf("accept: %s", std::strerror(errno));
}

Error HTTPServer::ListenAndServe(const std::string& address) {
  if (auto e = Listen(address)) {
    std::lock_guard lock(impl_->doneMu);
    impl_->serveDone = true;
    return e;
  }
  return Serve();
}

Error HTTPServer::Shutdown(Clock::time_point deadline) {
  impl_->stopping = true;
  std::unique_lock lock(impl_->doneMu);
  // stop() acts only once the accept loop runs, so it is repeated until Serve ends.
  while (!impl_->serveDone) {
    if (!impl_->serveStarted) return {};
    impl_->stop();
    auto step = std::min(deadline, Clock::now() + std::chrono::milliseconds(20));
    impl_->doneCv.wait_until(lock, step, [&] { return impl_->serveDone; });
    if (!impl_->serveDone && Clock::now() >= deadline) {
      return Errorf("shutdown deadline exceeded");
    }
  }
  return {};
}

}  // namespace fhe::server
