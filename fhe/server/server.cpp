/*
 * Builds the service from its settings and routes each HTTP request to a handler. Cheap routes
 * answer on the calling thread. "/encrypt" and "/evaluate" first check the method and the body,
 * then wrap the body, the cancel flag and a deferred responder in a Job and push it onto a
 * WorkQueue. A queue thread runs the Job's member-function pointer into a fresh Response, and the
 * responder sends it. New sets parameters, keys, body limit, evaluator pool and both queues once;
 * afterwards handlers only read them.
 */
#include "fhe/server/server.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "fhe/server/operands.h"
#include "fhe/server/request.h"

namespace fhe::server {

using http::Handler;
using http::Request;
using http::Response;
using http::WriteError;
using lattice::Error;
using lattice::Errorf;
using lattice::Result;
using lattice::Sprintf;
using lattice::Unexpected;

namespace {

// The label of ciphertext and public-key answers; every other answer uses http::kTextContentType.
constexpr std::string_view kBytesContentType = "application/octet-stream";

// What a refused request's Retry-After asks: about the time a narrow evaluation takes
// to free its thread.
constexpr int kRetrySeconds = 1;

// One encryption thread per four evaluation threads, at least one. A 256-bit
// encryption takes some 50 ms of a core and makes 4 MB of answer; one per hardware
// thread, in a flood of them, kept "/health" waiting for tenths of a second, a quarter
// as many for tens of milliseconds.
constexpr size_t kEvaluationThreadsPerEncryptionThread = 4;
// Encryptions that wait, per encryption thread: a deep queue still means a short wait
// (under a second at 256 bits), and a queued one holds only its small body.
constexpr size_t kEncryptionsQueuedPerThread = 16;

// A JSON answer: keys in ascending order, a line break after the value, labelled as
// text like every answer that is not ciphertext bytes.
void writeJSON(Response& w, const nlohmann::json& v) {
  w.status = 200;
  w.SetHeader("Content-Type", std::string(http::kTextContentType));
  // nlohmann::json objects keep their keys in a sorted map by default, so dump with no indent
  // gives one line in ascending key order, which the tests compare byte for byte.
  w.body = v.dump();
  w.body += '\n';
}

// Takes the vector by value so that encrypt and evaluate can move their serialized ciphertext in;
// the bytes are then copied into the string body.
void writeBytes(Response& w, std::vector<uint8_t> bytes) {
  w.status = 200;
  w.SetHeader("Content-Type", std::string(kBytesContentType));
  w.body.assign(bytes.begin(), bytes.end());
}

// The answer to a request whose body the route needs but the server did not read.
bool refuseUnreadBody(const Request& r, Response& w) {
  // Returns true once it has written a refusal, and the caller must then return without queueing.
  // Only Read lets the route go on: TooLarge gets 413 and Unreadable gets 400.
  switch (r.bodyState) {
    case Request::BodyState::Read:
      return false;
    case Request::BodyState::TooLarge:
      WriteError(w, 413, "request body too large");
      return true;
    case Request::BodyState::Unreadable:
      WriteError(w, 400, "unexpected EOF");
      return true;
  }
  // Reached only for a state outside the three named ones, which is treated as read.
  return false;
}

}  // namespace

// Only the eight exact widths have types of their own, so 7, -8 or 512 all encrypt as 32 bits
// rather than failing.
fhe::FheUintType bitWidthToType(int64_t bitWidth) {
  switch (bitWidth) {
    case 4: return fhe::FheUint4;
    case 8: return fhe::FheUint8;
    case 16: return fhe::FheUint16;
    case 32: return fhe::FheUint32;
    case 64: return fhe::FheUint64;
    case 128: return fhe::FheUint128;
    case 160: return fhe::FheUint160;
    case 256: return fhe::FheUint256;
    default: return fhe::FheUint32;
  }
}

const std::vector<std::pair<std::string, std::string>>& CORSHeaders() {
  // A function-local static: the language initialises it once, even under concurrent first calls,
  // and corsMiddleware then reads it on every request without rebuilding it.
  static const std::vector<std::pair<std::string, std::string>> headers{
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
      {"Access-Control-Allow-Headers", "Content-Type"},
      {"Access-Control-Expose-Headers", "Retry-After"},
  };
  return headers;
}

Handler corsMiddleware(Handler next) {
  return [next = std::move(next)](const Request& r, Response& w) {
    // Headers are set before the OPTIONS check, so preflight answers and routed answers both carry
    // them. The method compares exactly, so "options" reaches next.
    for (const auto& [name, value] : CORSHeaders()) w.SetHeader(name, value);
    if (r.method == "OPTIONS") {
      w.status = 200;
      return;
    }
    next(r, w);
  };
}

// A job with no cancel flag never counts as cancelled.
bool Server::Job::Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

// The body is moved into the work so it can free it early; the answer is filled in place, then
// moved to the responder. Every path of encrypt and evaluate writes an answer, error or bytes, so
// something is always sent.
void Server::Job::Run() {
  (server->*work)(std::move(body), cancel.get(), answer);
  responder.Send(std::move(answer));
}

// Defined here rather than in the header, so the types held by unique_ptr need to be complete only
// in this file. Members go in reverse order, so the queues go first.
Server::~Server() = default;

// Each failure after the party checks wraps the underlying error with the step that failed,
// through the %w verb.
Result<std::unique_ptr<Server>> New(const Config& cfg) {
  if (cfg.ThresholdMode && cfg.NumParties < 0) {
    return Unexpected(Errorf("failed to init threshold: number of parties must not be negative, got %lld",
                             static_cast<long long>(cfg.NumParties)));
  }
  if (cfg.ThresholdMode && cfg.NumParties > kMaxParties) {
    return Unexpected(Errorf("failed to init threshold: number of parties must be at most %lld (the non-zero "
                             "points of a threshold split over GF(2^8)), got %lld",
                             static_cast<long long>(kMaxParties), static_cast<long long>(cfg.NumParties)));
  }
  // The parameter set is fixed; Config does not choose it.
  Result<fhe::Parameters> params = fhe::NewParametersFromLiteral(fhe::PN10QP27);
  if (!params) return Unexpected(params.error().Wrapf("failed to create parameters: %w"));

  // The constructor is private, so make_unique cannot reach it; New is a friend and calls new
  // directly.
  std::unique_ptr<Server> s(new Server());
  s->cfg_ = cfg;
  s->params_ = *params;
  // The generator is kept after New so that initThreshold can draw each party's share from it.
  s->kgen_ = std::make_unique<fhe::KeyGenerator>(fhe::NewKeyGenerator(s->params_));
  s->sk_ = s->kgen_->GenSecretKey();
  s->pk_ = s->kgen_->GenPublicKey(s->sk_);
  s->bsk_ = s->kgen_->GenBootstrapKey(s->sk_);

  Result<std::vector<uint8_t>> pkBytes = s->pk_.MarshalBinary();
  if (!pkBytes) return Unexpected(pkBytes.error().Wrapf("failed to serialize public key: %w"));
  s->pkBytes_ = std::move(*pkBytes);

  // The limit is measured from the real key rather than computed, so it follows the parameters.
  Result<size_t> limit = MeasureMaxBody(s->params_, s->pk_);
  if (!limit) return Unexpected(limit.error().Wrapf("failed to measure operand size: %w"));
  s->maxBodyBytes_ = *limit;

  size_t maxEval = cfg.MaxEvaluations;
  // hardware_concurrency may report 0; the max keeps at least one evaluation thread.
  if (maxEval == 0) maxEval = std::max(1u, std::thread::hardware_concurrency());
  fhe::Parameters p = s->params_;
  // The factory captures copies rather than the Server, and every evaluator shares one bootstrap
  // key through the shared_ptr.
  std::shared_ptr<const fhe::BootstrapKey> bsk = s->bsk_;
  s->evalPool_ = std::make_unique<Pool<fhe::Evaluator>>(
      [p, bsk] { return std::make_unique<fhe::Evaluator>(fhe::NewEvaluator(p, bsk)); }, maxEval);
  // One thread per evaluator, so a thread's Get never waits. For example, with both limits 0 on 16
  // hardware threads: 16 evaluation threads, 16 queued evaluations, 4 encryption threads, 64
  // queued encryptions.
  s->evalQueue_ =
      std::make_unique<WorkQueue<Server::Job>>(maxEval, cfg.MaxQueuedEvaluations ? cfg.MaxQueuedEvaluations : maxEval);
  // Integer division: maxEval 3 gives 0, raised to 1 thread with room for 16 queued.
  const size_t encryptThreads = std::max<size_t>(1, maxEval / kEvaluationThreadsPerEncryptionThread);
  s->encryptQueue_ =
      std::make_unique<WorkQueue<Server::Job>>(encryptThreads, kEncryptionsQueuedPerThread * encryptThreads);

  // Runs last because each party copies pkBytes_.
  if (cfg.ThresholdMode) s->initThreshold();
  return s;
}

// Runs before serving begins, so it takes no lock.
void Server::initThreshold() {
  parties_.clear();
  // NumParties was checked to lie in 0..kMaxParties, so the cast cannot wrap.
  parties_.reserve(static_cast<size_t>(cfg_.NumParties));
  for (int64_t i = 0; i < cfg_.NumParties; ++i) {
    auto party = std::make_shared<ThresholdParty>();
    party->ID = i;
    party->PublicKey = pkBytes_;
    // A new secret key per party, drawn separately from sk_.
    party->share = kgen_->GenSecretKey();
    parties_.push_back(std::move(party));
  }
}

Handler Server::Handler() const {
  return corsMiddleware([this](const Request& r, Response& w) { route(r, w); });
}

// Paths match exactly; the threshold routes exist only in threshold mode.
void Server::route(const Request& r, Response& w) const {
  using Method = void (Server::*)(Response&, const Request&) const;
  struct Route {
    const char* path;
    Method handle;
    bool thresholdOnly;
  };
  // Each path appears once, so order does not matter. Methods are checked by the handlers, not
  // here.
  static const Route routes[] = {
      {"/health", &Server::handleHealth, false},
      {"/publickey", &Server::handlePublicKey, false},
      {"/encrypt", &Server::handleEncrypt, false},
      {"/decrypt", &Server::handleDecrypt, false},
      {"/evaluate", &Server::handleEvaluate, false},
      {"/threshold/parties", &Server::handleThresholdParties, true},
      {"/threshold/decrypt", &Server::handleThresholdDecrypt, true},
      {"/verify", &Server::handleVerify, false},
  };
  for (const Route& route : routes) {
    // A threshold route outside threshold mode gets the same 404 as an unknown path.
    if (r.path == route.path && (!route.thresholdOnly || cfg_.ThresholdMode)) {
      (this->*route.handle)(w, r);
      return;
    }
  }
  WriteError(w, 404, "404 page not found");
}

void Server::handleHealth(Response& w, const Request&) const {
  // Any method gets this answer. Outside threshold mode parties_ stays empty, so "parties" is 0.
  writeJSON(w, {{"status", "ok"}, {"threshold", cfg_.ThresholdMode}, {"parties", parties_.size()}});
}

void Server::handlePublicKey(Response& w, const Request&) const { writeBytes(w, pkBytes_); }

// w is deferred in every case, even when the push is refused. So the answer always goes through
// the Job's responder, starting from a copy of the headers set so far (the CORS ones).
void Server::queueWork(WorkQueue<Job>& queue, Work work, const char* what, const Request& r, Response& w) const {
  Response answer;
  answer.headers = w.headers;
  // The body is copied because the request ends when the handler returns. TryPush hands the job
  // back when the queue is full.
  std::optional<Job> refused = queue.TryPush(Job{this, work, r.body, r.cancel, std::move(answer), w.Defer()});
  if (!refused) return;
  Response& busy = refused->answer;
  busy.SetHeader("Retry-After", std::to_string(kRetrySeconds));
  // For example: "too many evaluations: 1 running and 1 waiting; retry later".
  WriteError(busy, 503,
             Sprintf("too many %s: %zu running and %zu waiting; retry later", what, queue.Threads(), queue.Depth()));
  refused->responder.Send(std::move(busy));
}

void Server::handleEncrypt(Response& w, const Request& r) const {
  // The method is checked before the body, so a GET with no body gets 405, not 400.
  if (r.method != "POST") return WriteError(w, 405, "POST required");
  if (refuseUnreadBody(r, w)) return;
  queueWork(*encryptQueue_, &Server::encrypt, "encryptions", r, w);
}

void Server::encrypt(std::string body, const std::atomic<bool>* stop, Response& w) const {
  Result<EncryptRequest> req = DecodeEncryptRequest(body);
  if (!req) return WriteError(w, 400, req.error().Message());
  // One encryptor per request: it is cheap to make and keeps the requests apart.
  fhe::BitwisePublicEncryptor enc = fhe::NewBitwisePublicEncryptor(params_, pk_);
  // Once stop is raised, the encryptor returns an error naming the bit it reached, which becomes a
  // 500.
  Result<fhe::BitCiphertext> ct = enc.EncryptUint64(req->Value, bitWidthToType(req->BitWidth), stop);
  if (!ct) return WriteError(w, 500, ct.error().Message());
  Result<std::vector<uint8_t>> bytes = ct->MarshalBinary();
  if (!bytes) return WriteError(w, 500, bytes.error().Message());
  writeBytes(w, std::move(*bytes));
}

// Answers any method, so that a client learns which route to use.
void Server::handleDecrypt(Response& w, const Request&) const {
  if (cfg_.ThresholdMode) return WriteError(w, 400, "Use /threshold/decrypt for threshold mode");
  WriteError(w, 501, "Not implemented for non-threshold mode");
}

void Server::handleEvaluate(Response& w, const Request& r) const {
  if (r.method != "POST") return WriteError(w, 405, "POST required");
  if (refuseUnreadBody(r, w)) return;
  queueWork(*evalQueue_, &Server::evaluate, "evaluations", r, w);
}

// The order of checks decides which error a client sees. The left operand is read before the
// operation is checked, so an unreadable left beats an unsupported operation, and the right
// operand is read last.
void Server::evaluate(std::string body, const std::atomic<bool>* stop, Response& w) const {
  Result<EvaluateRequest> req = DecodeEvaluateRequest(body);
  // Swapping with an empty string releases the capacity; clear would keep it allocated.
  std::string().swap(body);  // decoded: the gates run without the text beside them
  if (!req) return WriteError(w, 400, req.error().Message());

  // One evaluation thread per evaluator the pool lends: Get never waits here. The
  // evaluator is back before the answer goes out.
  Pool<fhe::Evaluator>::Lease eval = evalPool_->Get();
  Result<fhe::BitCiphertext> left = ReadOperand(params_, req->Left);
  if (!left) return WriteError(w, 400, OperandError("invalid left ciphertext", left.error()));
  fhe::BitwiseEvaluator be(params_, *eval);
  be.StopWhen(stop);

  const std::string& op = req->Operation;
  // Compared exactly: "Add" is refused.
  if (op != "add" && op != "sub" && op != "eq" && op != "lt") {
    return WriteError(w, 400, "unsupported operation: " + op);
  }
  Result<fhe::BitCiphertext> right = ReadOperand(params_, req->Right);
  if (!right) return WriteError(w, 400, OperandError("invalid right ciphertext", right.error()));

  // Starts as an error only to give the Result a value; one of the four branches always replaces
  // it.
  Result<fhe::BitCiphertext> result = Unexpected(Error("unreachable"));
  if (op == "add") {
    result = be.Add(*left, *right);
  } else if (op == "sub") {
    result = be.Sub(*left, *right);
  } else {
    // A comparison gives a single ciphertext, wrapped as a one-bit boolean answer.
    Result<fhe::Ciphertext> bit = op == "eq" ? be.Eq(*left, *right) : be.Lt(*left, *right);
    if (bit) {
      result = fhe::WrapBoolCiphertext(std::move(*bit));
    } else {
      result = Unexpected(bit.error());
    }
  }
  // Operand mismatches the gates report, such as differing types or bit counts, come out as 500.
  if (!result) return WriteError(w, 500, result.error().Message());
  Result<std::vector<uint8_t>> bytes = result->MarshalBinary();
  if (!bytes) return WriteError(w, 500, bytes.error().Message());
  writeBytes(w, std::move(*bytes));
}

void Server::handleThresholdParties(Response& w, const Request&) const {
  // A shared lock lets many readers list the parties at once.
  std::shared_lock lock(thresholdMu_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : parties_) {
    // Every party carries the same key bytes, pkBytes_, in base64.
    list.push_back({{"id", p->ID}, {"publicKey", EncodeBase64(p->PublicKey)}});
  }
  writeJSON(w, list);
}

void Server::handleThresholdDecrypt(Response& w, const Request&) const {
  WriteError(w, 501, "Threshold decryption requires MPC coordination");
}

// Checks nothing, so it never reports a proof as verified.
void Server::handleVerify(Response& w, const Request&) const {
  writeJSON(w, {{"verified", false}, {"message", "ZK verification placeholder"}});
}

}  // namespace fhe::server
