// The service's view of one HTTP exchange, apart from the sockets that carry it: a
// Handler is a plain function from a Request to a Response, so routes and middleware are
// tested without a server, and the same types serve every service of the repository.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Orders header names without regard to ASCII letter case.
struct CaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
using Headers = std::multimap<std::string, std::string, CaseLess>;

// Whether a and b are equal without regard to ASCII letter case.
bool SameText(std::string_view a, std::string_view b);

struct Request {
  std::string method;  // as sent, e.g. "GET"; compared exactly
  std::string path;    // percent-decoded, without the query
  std::string query;   // what followed '?', as sent
  Headers headers;
  std::string body;  // empty for a body that was not kept
  bool http10 = false;  // the request line said HTTP/1.0
  // Read: body is the whole body (empty when none was sent). TooLarge: the body passed
  // the server's limit and was dropped. Unreadable: the client ended the connection
  // in the middle of it (the server drops such a request unhandled, as any whose client
  // has gone). A handler that needs the body answers the last two itself.
  enum class BodyState { Read, TooLarge, Unreadable };
  BodyState bodyState = BodyState::Read;
  // Set by the server on the request it hands to a handler: true once the client has
  // gone (hang-up, reset, end of stream before its answer is out) or the server's stop
  // deadline has passed. Null on a request made by hand, which is never cancelled.
  std::shared_ptr<const std::atomic<bool>> cancel;
  bool Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

struct Response;

// Where a deferred answer goes: the server's side of one request. Implementations take
// the first Deliver or Abandon and ignore the rest, from any thread.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  virtual void Deliver(Response w) = 0;
  // The answer will never come: the request is answered 500.
  virtual void Abandon() = 0;
};

// A deferred answer, handed back to the server from any thread. Move-only.
class Responder {
 public:
  Responder() = default;
  Responder(std::shared_ptr<AnswerSink> sink, std::shared_ptr<const std::atomic<bool>> cancel)
      : sink_(std::move(sink)), cancel_(std::move(cancel)) {}
  Responder(Responder&& other) noexcept = default;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // Destroyed unsent (an exception's path included): the request is answered 500.
  ~Responder();

  // Sends the answer; at most once (later calls do nothing). After the connection is
  // gone, or the server has stopped, it does nothing.
  void Send(Response w);
  // As Request::Cancelled of its request.
  bool Cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<AnswerSink> sink_;
  std::shared_ptr<const std::atomic<bool>> cancel_;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order set
  std::string body;

  // Replaces the header of that name, or appends it.
  void SetHeader(std::string_view name, std::string value);
  // The header's value, or "" when absent.
  std::string Header(std::string_view name) const;

  // Defers the answer: the handler returns at once and its worker is free for other
  // requests; the answer is what is later given to the Responder. Called at most once,
  // by the handler. On a Response that no server or Call handed over, the Responder
  // goes nowhere.
  Responder Defer();
  // Whether Defer was called.
  bool Deferred() const { return deferred_; }
  // Done by whoever runs a handler (the server, Call): where Defer's Responder answers
  // and what its Cancelled reads.
  void AttachSink(std::shared_ptr<AnswerSink> sink, std::shared_ptr<const std::atomic<bool>> cancel);

 private:
  std::shared_ptr<AnswerSink> sink_;
  std::shared_ptr<const std::atomic<bool>> cancel_;
  bool deferred_ = false;
};

using Handler = std::function<void(const Request&, Response&)>;

inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

// A plain-text error answer: the message and a line break.
void WriteError(Response& w, int status, std::string_view message);

// The reason phrase of a status ("Not Found"); "" for a status without one here.
std::string_view StatusText(int status);

// Whether an answer of this status carries no body (1xx, 204, 304).
bool Bodyless(int status);

// What the server puts in an answer's head beside the answer's own header lines.
struct HeadParts {
  bool close = false;      // "Connection: close": the connection ends after this answer
  bool keepAlive = false;  // "Connection: keep-alive": an HTTP/1.0 client's connection stays open
  std::string_view date;   // the Date, replacing the answer's own; none when empty
  // Each sent unless the answer has a header of its name; may be null.
  const std::vector<std::pair<std::string, std::string>>* extra = nullptr;
};

// The status line and header lines of w as sent, with the framing the server owns:
// Content-Length (none for 1xx, 204 and 304) and the Connection line parts asks for.
// Header lines holding a line break are dropped. The body goes after it unless the
// request was HEAD.
std::string EncodeHead(const Response& w, const HeadParts& parts);

// The present time as an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), for Date: made
// again at most once a second on each thread, and valid until that thread's next call.
std::string_view CurrentDate();

}  // namespace http
