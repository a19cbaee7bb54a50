// Helpers shared by the package's tests (header only; no library code uses it).
#pragma once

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

// Resident memory of this process, in KiB.
inline long RSSKiB() { return http::testing::ProcStatusKiB(::getpid(), "VmRSS"); }

}  // namespace testutil
}  // namespace fhe::server
