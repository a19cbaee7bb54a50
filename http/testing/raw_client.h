// For tests of HTTP services: clients on raw loopback sockets that behave as no
// well-mannered client library would (trickling a head, flooding header lines, holding
// an answer unread), and a reader of one answer with a time limit.
// Header only, for test executables: no program links it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace http::testing {

using Clock = std::chrono::steady_clock;

// Writes to a server that has closed must fail, not end the test process.
inline const bool kIgnorePipe = [] {
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}();

// A socket bound to a free loopback port and listening, as another program would hold
// it; its port goes to *port. Closing it frees the port.
inline int ListenLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// A loopback port free at the time of the call, for a program to take.
inline int FreePort() {
  int port = 0;
  ::close(ListenLoopback(&port));
  return port;
}

// A connection to port on 127.0.0.1, from the loopback address from when given
// ("127.0.0.2": another client as far as the server can tell).
inline int ConnectLoopback(int port, const char* from = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (from) {
    sockaddr_in src{};
    src.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from, &src.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof(src)) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One answer as read off the wire; status -1 when none came whole.
struct Answer {
  int status = -1;
  std::string head;  // status line and header lines
  std::string body;
};

// The first answer in raw, once it is whole (its body as long as its Content-Length;
// 1xx answers are skipped); *used, when given, is where it ends.
inline Answer ParseAnswer(const std::string& raw, size_t* used = nullptr) {
  size_t start = 0;
  for (;;) {
    size_t end = raw.find("\r\n\r\n", start);
    if (end == std::string::npos || raw.compare(start, 9, "HTTP/1.1 ") != 0) return {};
    Answer a;
    a.status = std::atoi(raw.c_str() + start + 9);
    a.head = raw.substr(start, end + 2 - start);
    if (a.status < 200) {
      start = end + 4;
      continue;
    }
    size_t length = 0;
    if (size_t at = a.head.find("\r\nContent-Length: "); at != std::string::npos) {
      length = std::stoul(a.head.substr(at + 18));
    }
    if (raw.size() < end + 4 + length) return {};
    a.body = raw.substr(end + 4, length);
    if (used) *used = end + 4 + length;
    return a;
  }
}

// The answers in raw one after the other; bytes after the last whole one give a last
// answer of status -1.
inline std::vector<Answer> ParseAnswers(std::string_view raw) {
  std::vector<Answer> all;
  while (!raw.empty()) {
    size_t used = 0;
    all.push_back(ParseAnswer(std::string(raw), &used));
    if (all.back().status < 0) break;
    raw.remove_prefix(used);
  }
  return all;
}

// Sends head, then unit count times, then tail, reading all the while; stops once all
// is sent (or the server takes no more) and an answer has come whole, once the server
// has closed, or after the time-out. Returns everything read; *sent, when given, is
// the number of bytes the server took. With from, from that loopback address.
inline std::string SendWhileReading(int port, const std::string& head, const std::string& unit, size_t count,
                                    const std::string& tail, std::chrono::milliseconds timeout,
                                    size_t* sent = nullptr, const char* from = nullptr) {
  if (sent) *sent = 0;
  int fd = ConnectLoopback(port, from);
  if (fd < 0) return "connect failed";
  std::string got, block;
  while (block.size() < (size_t(64) << 10) && !unit.empty()) block += unit;
  const size_t perBlock = unit.empty() ? 1 : block.size() / unit.size();
  size_t units = 0, offset = 0;
  std::string pending = head;
  bool writing = true, tailSent = false;
  const auto end = Clock::now() + timeout;
  char buf[16384];
  while (Clock::now() < end) {
    if (writing && offset == pending.size()) {
      offset = 0;
      if (units < count) {
        size_t n = std::min(perBlock, count - units);
        pending = block.substr(0, n * unit.size());
        units += n;
      } else if (!tailSent) {
        pending = tail;
        tailSent = true;
      } else {
        writing = false;
      }
    }
    if (!writing && ParseAnswer(got).status >= 0) break;
    pollfd p{fd, short(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if (p.revents & POLLIN) {
      ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    if (writing && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::send(fd, pending.data() + offset, pending.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        offset += size_t(n);
        if (sent) *sent += size_t(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        writing = false;
      }
    }
  }
  ::close(fd);
  return got;
}

// A POST of a JSON body, framed by its length.
inline std::string RawPost(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sends raw and reads until an answer is whole, the server closes or the time-out passes;
// with from, from that loopback address.
inline Answer Exchange(int port, const std::string& raw, std::chrono::milliseconds timeout,
                       const char* from = nullptr) {
  return ParseAnswer(SendWhileReading(port, raw, "", 0, "", timeout, nullptr, from));
}

// Connects, sends raw and reads everything until the server closes or the time-out passes.
// With shut, the client ends its side once raw is sent (shutdown for writing); with from,
// it connects from that loopback address.
inline std::string RoundTrip(int port, const std::string& raw, std::chrono::milliseconds timeout, bool shut = false,
                             const char* from = nullptr) {
  int fd = ConnectLoopback(port, from);
  if (fd < 0) return "connect failed";
  (void)::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  if (shut) ::shutdown(fd, SHUT_WR);
  std::string got;
  auto end = Clock::now() + timeout;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return got;
}

// Connects, sends raw and keeps the connection open for hold without reading a byte;
// then reads what is left to read and returns its size.
inline size_t SendAndHold(int port, const std::string& raw, std::chrono::milliseconds hold) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return 0;
  (void)::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(hold);
  size_t total = 0;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    total += size_t(n);
  }
  ::close(fd);
  return total;
}

// count connections that each send a request head one byte at a time, a byte every
// period, from one thread, until destroyed; the head never ends within a minute. With
// first, each sends first at once and then trickles body bytes; with from, from that
// loopback address.
class Tricklers {
 public:
  Tricklers(int port, int count, std::chrono::milliseconds period, const std::string& first = "",
            const char* from = nullptr)
      : period_(period) {
    head_ = first.empty() ? "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(1000, 'a')
                          : first + std::string(1000, 'b');
    size_t start = first.empty() ? 1 : first.size();
    for (int i = 0; i < count; ++i) {
      int fd = ConnectLoopback(port, from);
      if (fd < 0) continue;
      (void)::send(fd, head_.data(), start, MSG_NOSIGNAL);
      fds_.push_back(fd);
    }
    thread_ = std::thread([this, start] {
      for (size_t at = start; !stop_ && at < head_.size(); ++at) {
        for (auto t0 = Clock::now(); !stop_ && Clock::now() - t0 < period_;) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int fd : fds_) (void)::send(fd, head_.data() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    });
  }
  ~Tricklers() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  Tricklers(const Tricklers&) = delete;
  Tricklers& operator=(const Tricklers&) = delete;

  // The connections made.
  size_t Connected() const { return fds_.size(); }
  // Those the server has answered or closed, as far as can be seen now.
  size_t Ended() const { return Readable(fds_); }
  // How many of fds have something to read (an answer, or the end) now.
  static size_t Readable(const std::vector<int>& fds) {
    size_t n = 0;
    for (int fd : fds) {
      pollfd p{fd, POLLIN, 0};
      n += ::poll(&p, 1, 0) == 1;
    }
    return n;
  }

 private:
  std::chrono::milliseconds period_;
  std::string head_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// count connections from the loopback address from that each send raw and read
// nothing: their receive buffers are small, so the server holds what they leave.
class NonReaders {
 public:
  NonReaders(int port, const char* from, int count, const std::string& raw) {
    for (int i = 0; i < count; ++i) {
      int fd = ConnectLoopback(port, from);
      if (fd < 0) continue;
      int small = 4096;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
      (void)::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
      fds_.push_back(fd);
    }
  }
  ~NonReaders() {
    for (int fd : fds_) ::close(fd);
  }
  NonReaders(const NonReaders&) = delete;
  NonReaders& operator=(const NonReaders&) = delete;

  size_t Connected() const { return fds_.size(); }
  // Waits up to timeout for want connections (every one by default) to have the start
  // of an answer, then counts them by the status it begins with (-1: none yet), without
  // taking a byte.
  std::map<int, int> Statuses(std::chrono::milliseconds timeout, size_t want = SIZE_MAX) const {
    want = std::min(want, fds_.size());
    for (auto end = Clock::now() + timeout; Tricklers::Readable(fds_) < want && Clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::map<int, int> count;
    for (int fd : fds_) {
      char head[13] = {};
      ssize_t n = ::recv(fd, head, 12, MSG_PEEK | MSG_DONTWAIT);
      ++count[n == 12 ? std::atoi(head + 9) : -1];
    }
    return count;
  }

 private:
  std::vector<int> fds_;
};

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
inline long ProcStatusKiB(int pid, const std::string& field) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  std::string want = field + ": %ld kB";
  while (std::fgets(line, sizeof(line), f)) {
    if (std::sscanf(line, want.c_str(), &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

// Resets the peak resident memory (VmHWM) of pid to its present size, where the kernel
// allows it, so that a later VmHWM is the peak since this call.
inline void ResetPeakMemory(int pid) {
  if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/clear_refs").c_str(), "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// count header lines "X-0: 1", "X-1: 1", ...: 101 of them pass a server's bound of 100.
inline std::string HeaderLines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "X-" + std::to_string(i) + ": 1\r\n";
  return lines;
}

// A HEAD request a server refuses itself, and what the head of its answer says.
struct RefusedHead {
  std::string raw;
  const char* from;    // the loopback address it is sent from (null: 127.0.0.1)
  std::string status;  // "431 Request Header Fields Too Large"
  size_t length;       // the Content-Length of the body left out
};

// Whether raw, all a connection gave, is the head of the answer to h and nothing after it.
inline bool HeadAlone(const std::string& raw, const RefusedHead& h) {
  return raw.starts_with("HTTP/1.1 " + h.status + "\r\n") && raw.find("\r\n\r\n") == raw.size() - 4 &&
         raw.find("\r\nContent-Length: " + std::to_string(h.length) + "\r\n") != std::string::npos;
}

// Whether head has exactly one Date line, an IMF-fixdate ("Thu, 17 Dec 2026 18:00:00 GMT").
inline bool HasIMFDate(const std::string& head) {
  static const std::regex date(
      "\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n");
  return std::regex_search(head, date) && head.find("\r\nDate:") == head.rfind("\r\nDate:");
}

// One connection carrying several exchanges, its answers read one at a time.
class Conversation {
 public:
  explicit Conversation(int port, const char* from = nullptr) : fd_(ConnectLoopback(port, from)) {}
  ~Conversation() {
    if (fd_ >= 0) ::close(fd_);
  }
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  void Send(const std::string& raw) {
    for (size_t sent = 0; fd_ >= 0 && sent < raw.size();) {
      ssize_t n = ::send(fd_, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += size_t(n);
    }
  }
  // The next answer once whole; status -1 when none came within timeout.
  Answer Next(std::chrono::milliseconds timeout) {
    auto end = Clock::now() + timeout;
    for (;;) {
      Answer a = ParseAnswer(got_);
      if (a.status >= 0) {
        got_.erase(0, got_.find(a.head) + a.head.size() + 2 + a.body.size());
        return a;
      }
      if (!wait(end)) return {};
    }
  }
  // Whether the server ends the connection within timeout with nothing more to read.
  bool Ended(std::chrono::milliseconds timeout) {
    auto end = Clock::now() + timeout;
    while (got_.empty() && wait(end)) {
    }
    return eof_ && got_.empty();
  }

 private:
  // Reads what comes before end; false once nothing more will.
  bool wait(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || eof_ || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    got_.append(buf, size_t(n));
    return true;
  }

  int fd_;
  std::string got_;
  bool eof_ = false;
};

}  // namespace http::testing
