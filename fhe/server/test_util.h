// Helpers shared by the package's tests (header only; no library code uses it).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fhe/fhe.h"
#include "fhe/server/http_server.h"
#include "fhe/server/request.h"
#include "fhe/server/server.h"

namespace fhe::server::testutil {

// Clients write bodies the server may refuse unread: a closed connection must be a
// failed request, not the end of the test process.
inline const bool kIgnorePipe = [] {
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}();

// A socket bound to a free loopback port and listening, as another program would hold
// it (without port sharing); its port goes to *port. Closing it frees the port.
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

inline int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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

// Connects, sends raw and keeps the connection open for hold without reading a byte.
inline void SendAndHold(int port, const std::string& raw, std::chrono::milliseconds hold) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return;
  (void)::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(hold);
  ::close(fd);
}

// Connects to 127.0.0.1:port, sends raw, and returns everything read until the peer
// closes or the time-out passes.
inline std::string RoundTrip(int port, const std::string& raw, std::chrono::milliseconds timeout) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return "connect failed";
  (void)::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::string got;
  auto end = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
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

}  // namespace fhe::server::testutil


namespace fhe::server {

// What the tests may see of a Server: its secret key, to check answers, and its pool.
struct ServerTestAccess {
  static const fhe::SecretKey& SK(const Server& s) { return s.sk_; }
  static const fhe::Parameters& Params(const Server& s) { return s.params_; }
  static const Pool<fhe::Evaluator>& EvalPool(const Server& s) { return *s.evalPool_; }
};

namespace testutil {

// A Server made by New and served by an HTTPServer on a free loopback port of this
// process, so that answers can be decrypted with the server's own secret key.
class InProcess {
 public:
  explicit InProcess(Config cfg) {
    auto s = New(cfg);
    if (!s) throw std::runtime_error(s.error().Message());
    srv = std::move(*s);
    HTTPOptions opts;
    opts.MaxBodyBytes = srv->MaxBodyBytes();
    http = std::make_unique<HTTPServer>(srv->Handler(), opts);
    if (Error e = http->Listen("127.0.0.1:0")) throw std::runtime_error(e.Message());
    serving = std::async(std::launch::async, [this] { return http->Serve(); });
  }
  ~InProcess() {
    (void)http->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    serving.wait();
  }
  int Port() const { return http->Port(); }

  // The value a BitCiphertext's bytes decrypt to, bit 0 first; nullopt when the bytes
  // are not one.
  std::optional<uint64_t> Decrypt(const std::string& bytes) const {
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    auto ct = fhe::ReadBitCiphertext(ServerTestAccess::Params(*srv), data);
    if (!ct) return std::nullopt;
    fhe::Decryptor dec = fhe::NewDecryptor(ServerTestAccess::Params(*srv), ServerTestAccess::SK(*srv));
    uint64_t v = 0;
    for (int i = 0; i < ct->NumBits() && i < 64; ++i) {
      if (dec.Decrypt(ct->At(i))) v |= uint64_t(1) << i;
    }
    return v;
  }

  std::unique_ptr<Server> srv;
  std::unique_ptr<HTTPServer> http;
  std::future<Error> serving;
};

inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// An "/evaluate" body.
inline std::string EvaluateBody(const std::string& op, const std::string& left, const std::string& right) {
  nlohmann::json j{{"op", op}, {"left", EncodeBase64(Bytes(left))}, {"right", EncodeBase64(Bytes(right))}};
  return j.dump();
}

// The width and type byte that lead BitCiphertext bytes.
inline std::pair<uint32_t, int> Head(const std::string& bytes) {
  if (bytes.size() < 5) return {0, -1};
  auto b = reinterpret_cast<const uint8_t*>(bytes.data());
  return {uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24, b[4]};
}

// Resident memory of this process (or of pid), in KiB.
inline long RSSKiB(int pid = 0) {
  std::string path = pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof(line), f)) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

}  // namespace testutil
}  // namespace fhe::server
