// The service core of kessor: one gate-level key set made when the service is made,
// and the HTTP handler that encrypts integers under the public key and adds, subtracts
// and compares encrypted integers on the bootstrap key. No route decrypts: the secret
// key never leaves the process.
//
// Threads: every handler may run on many threads at once. Parameters, keys and the
// bootstrap key are read-only after New and shared without locks. The expensive routes
// do no work on the HTTP worker: "/evaluate" defers its answer and queues the
// evaluation, which runs on one of the service's evaluation threads (one per
// evaluator) with an evaluator the pool lends it; "/encrypt" does the same on a queue
// and threads of its own, since an encryption is short beside an evaluation (some 50 ms
// at 256 bits, against seconds) but long beside a cheap answer. So cheap answers never
// wait behind either, and encryptions never wait behind evaluations. An evaluation
// stops at its next gate, an encryption at its next bit, once its client has gone or
// the server's stop deadline has passed; a queued request whose client has gone never
// starts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "fhe/fhe.h"
#include "fhe/server/pool.h"
#include "fhe/server/work_queue.h"
#include "http/message.h"
#include "lattice/utils/errors.h"

namespace fhe::server {

// The service's settings, filled from the program's flags.
struct Config {
  std::string Address;         // listen address, such as ":8448"
  bool ThresholdMode = false;  // threshold mode on or off
  int64_t NumParties = 0;      // parties made in threshold mode: 0 to kMaxParties
  std::string DataDir;         // kept in the settings; nothing is read or written there
  // Evaluations run at once, each on an evaluation thread with an evaluator of its own.
  // 0: one per hardware thread. Each running evaluation holds one evaluator's scratch
  // and its operands.
  size_t MaxEvaluations = 0;
  // Evaluations that wait for an evaluation thread, each holding its request's body;
  // past them an evaluation is answered 503 at once. 0: as many as MaxEvaluations, so
  // that each thread has its next one lined up.
  size_t MaxQueuedEvaluations = 0;
};

// A threshold party: its position and the service's public key in its byte form. The
// share, a secret key made for this party alone, is shown by no route.
struct ThresholdParty {
  int64_t ID = 0;
  std::vector<uint8_t> PublicKey;

 private:
  friend class Server;
  fhe::SecretKey share;
};

// The most parties threshold mode makes. A threshold split gives each party a point of
// its own among the non-zero elements of the split's field, and this system splits in
// GF(2^8), which has 255 of them; so many parties keep their keys within a few
// megabytes (about 25 kB each).
inline constexpr int64_t kMaxParties = 255;

// Operands wider than this are refused: the widest integer type has 256 bits.
inline constexpr uint32_t kMaxOperandBits = 256;

class Server;

// Makes the parameters, the keys and, in threshold mode, the parties; returns only when
// all of them exist. A NumParties in threshold mode that is negative or above
// kMaxParties is refused before any key is made.
lattice::Result<std::unique_ptr<Server>> New(const Config& cfg);

class Server {
 public:
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Drops the requests still queued and waits for the running ones: an evaluation stops
  // at its next gate, an encryption at its next bit, once its cancel flag is up (the
  // HTTP server's Shutdown raises it at its deadline), else it runs to its end.
  ~Server();

  // The route table wrapped by corsMiddleware. The Server must outlive it.
  http::Handler Handler() const;

  const Config& Cfg() const { return cfg_; }
  // The body limit: the measured size of the largest "/evaluate" request (two operands
  // of kMaxOperandBits bits, as base64 JSON) with room for spacing and line breaks.
  size_t MaxBodyBytes() const { return maxBodyBytes_; }
  size_t MaxEvaluations() const { return evalPool_->MaxLent(); }

 private:
  friend lattice::Result<std::unique_ptr<Server>> New(const Config& cfg);
  friend struct ServerTestAccess;
  Server() = default;

  // The work of a queued request: it fills the answer from the body, and stops early
  // once *stop (when given) is true.
  using Work = void (Server::*)(std::string body, const std::atomic<bool>* stop, http::Response& w) const;

  // A queued request: its body (the request itself is gone once its handler returns),
  // its cancel flag, and where its answer goes, with the headers set before it was
  // deferred.
  struct Job {
    const Server* server;
    Work work;
    std::string body;
    std::shared_ptr<const std::atomic<bool>> cancel;
    http::Response answer;
    http::Responder responder;

    bool Cancelled() const;
    void Run();
  };
  // Defers w and queues work on r's body, or answers 503 at once when the queue is
  // full; what names the work in that answer.
  void queueWork(WorkQueue<Job>& queue, Work work, const char* what, const http::Request& r,
                 http::Response& w) const;

  void route(const http::Request& r, http::Response& w) const;
  void handleHealth(http::Response& w, const http::Request& r) const;
  void handlePublicKey(http::Response& w, const http::Request& r) const;
  void handleEncrypt(http::Response& w, const http::Request& r) const;
  void handleDecrypt(http::Response& w, const http::Request& r) const;
  void handleEvaluate(http::Response& w, const http::Request& r) const;
  // The work of "/encrypt" and "/evaluate", on their queues' threads; an evaluation
  // borrows an evaluator for its gates. Once *stop is true an encryption stops at its
  // next bit and an evaluation at its next gate.
  void encrypt(std::string body, const std::atomic<bool>* stop, http::Response& w) const;
  void evaluate(std::string body, const std::atomic<bool>* stop, http::Response& w) const;
  void handleThresholdParties(http::Response& w, const http::Request& r) const;
  void handleThresholdDecrypt(http::Response& w, const http::Request& r) const;
  void handleVerify(http::Response& w, const http::Request& r) const;
  void initThreshold();

  Config cfg_;
  fhe::Parameters params_;
  std::unique_ptr<fhe::KeyGenerator> kgen_;
  fhe::SecretKey sk_;
  fhe::PublicKey pk_;
  std::shared_ptr<const fhe::BootstrapKey> bsk_;
  std::vector<uint8_t> pkBytes_;  // the public key's byte form, made once
  mutable std::shared_mutex thresholdMu_;
  std::vector<std::shared_ptr<ThresholdParty>> parties_;
  std::unique_ptr<Pool<fhe::Evaluator>> evalPool_;
  size_t maxBodyBytes_ = 0;
  // Last: their threads use everything above, so they go first.
  std::unique_ptr<WorkQueue<Job>> evalQueue_;
  std::unique_ptr<WorkQueue<Job>> encryptQueue_;
};

// The CORS headers of every answer: any origin may call, and a page may read the
// Retry-After of a refusal.
const std::vector<std::pair<std::string, std::string>>& CORSHeaders();

// Wraps next: every answer carries CORSHeaders, and OPTIONS on any path is answered 200
// with no body without reaching next. The HTTP server's own answers carry them through
// http::Options::AnswerHeaders.
http::Handler corsMiddleware(http::Handler next);

// The integer type of a bit width; widths without a type of their own (0 and 1
// included) give FheUint32.
fhe::FheUintType bitWidthToType(int64_t bitWidth);

}  // namespace fhe::server
