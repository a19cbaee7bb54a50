// Helpers shared by the package's tests (header only; no library code uses it).
#pragma once

#include <poll.h>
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
#include "fhe/server/request.h"
#include "fhe/server/server.h"
#include "http/http.h"
#include "http/testing/raw_client.h"

namespace fhe::server {

// What the tests may see of a Server: its secret key, to check answers, and its pool.
struct ServerTestAccess {
  static const fhe::SecretKey& SK(const Server& s) { return s.sk_; }
  static const fhe::Parameters& Params(const Server& s) { return s.params_; }
  static const Pool<fhe::Evaluator>& EvalPool(const Server& s) { return *s.evalPool_; }
  static const WorkQueue<Server::Job>& EvalQueue(const Server& s) { return *s.evalQueue_; }
  static const WorkQueue<Server::Job>& EncryptQueue(const Server& s) { return *s.encryptQueue_; }
};

namespace testutil {

// A Server made by New and served by an http::Server on a free loopback port of this
// process, so that answers can be decrypted with the server's own secret key.
class InProcess {
 public:
  explicit InProcess(Config cfg) {
    auto s = New(cfg);
    if (!s) throw std::runtime_error(s.error().Message());
    srv = std::move(*s);
    http::Options opts;
    opts.MaxBodyBytes = srv->MaxBodyBytes();
    server = std::make_unique<http::Server>(srv->Handler(), opts);
    auto l = http::Listen("127.0.0.1:0");
    if (!l) throw std::runtime_error(l.error().Message());
    port = l->Port();
    serving = std::async(std::launch::async, [this, l = std::move(*l)]() mutable { return server->Serve(std::move(l)); });
  }
  ~InProcess() {
    (void)server->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    serving.wait();
  }
  int Port() const { return port; }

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
  std::unique_ptr<http::Server> server;
  int port = 0;
  std::future<lattice::Error> serving;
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

// A request sent whole on a connection of its own, from the loopback address from
// (attackers use 127.0.0.2 and up, the good clients 127.0.0.1), its answer read later
// or never: HangUp (or the destructor) is the client leaving.
class HeldRequest {
 public:
  HeldRequest(int port, const std::string& raw, const std::string& from = "127.0.0.1")
      : fd_(http::testing::ConnectLoopback(port, from.c_str())) {
    for (size_t sent = 0; fd_ >= 0 && sent < raw.size();) {
      ssize_t n = ::send(fd_, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) HangUp();
      if (n > 0) sent += size_t(n);
    }
  }
  HeldRequest(const HeldRequest&) = delete;
  HeldRequest& operator=(const HeldRequest&) = delete;
  ~HeldRequest() { HangUp(); }

  // The answer once it is whole; status -1 when none came within timeout.
  http::testing::Answer Read(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    while (fd_ >= 0 && http::testing::ParseAnswer(got_).status < 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) break;
      ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) break;
      got_.append(buf, size_t(n));
    }
    return http::testing::ParseAnswer(got_);
  }
  void HangUp() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::string got_;
};

// The address of the i-th of many attackers: four to an address from 127.0.0.2 up, well
// within what the server lets one address have in flight.
inline std::string AttackerAddress(size_t i) { return "127.0.0." + std::to_string(2 + i / 4); }

// The raw form of a POST of body to path.
using http::testing::RawPost;

// Waits, polling within a generous bound, until pred holds; returns whether it did.
template <class F>
bool Eventually(F pred, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// Resident memory of this process, in KiB.
inline long RSSKiB() { return http::testing::ProcStatusKiB(::getpid(), "VmRSS"); }

}  // namespace testutil
}  // namespace fhe::server
