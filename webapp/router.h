// Routes and request events.
//
// A pattern is a path of literal segments and "{name}" wildcards, each wildcard matching
// exactly one non-empty segment. Dispatch finds the first route whose pattern and method
// match; a path that matches no pattern answers 404, and one that matches only under other
// methods answers 405 with an "Allow" header. Every answer of the router is JSON.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.h"
#include "lattice/utils/errors.h"
#include "webapp/body.h"
#include "webapp/json.h"

namespace webapp {

// Header names compare without regard to letter case.
using Headers = http::Headers;

// One HTTP exchange as an action sees it. The event owns its copy of the request and
// collects the answer; it serves one thread.
class RequestEvent {
 public:
  RequestEvent(std::string method, std::string path, Headers headers, std::string body);

  const std::string& Method() const { return method_; }
  const std::string& Path() const { return path_; }
  // The value of a header, or "" when absent.
  std::string Header(std::string_view name) const;
  // The token of an "Authorization: Bearer <token>" header, if there is one.
  std::optional<std::string> BearerToken() const;

  // The request body as a byte stream, and as bytes.
  std::istream& Body();
  const std::string& BodyBytes() const { return body_; }
  // Decodes the body into fields (see BodyFields).
  lattice::Error BindBody(const BodyFields& fields) const { return fields.Decode(body_); }

  // The value of the wildcard "{name}" in the matched pattern, or "".
  std::string PathValue(std::string_view name) const;

  // Whether the request is cancelled: its client has gone or the server's stop deadline
  // has passed. An action with long work looks at it where that is cheap and gives up,
  // since nobody will read its answer. Never true for an event without a cancel flag.
  bool Cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
  void SetCancel(std::shared_ptr<const std::atomic<bool>> cancel) { cancel_ = std::move(cancel); }

  // Answers with a status and the JSON text of v; the content type is "application/json"
  // unless one was set before.
  lattice::Error JSON(int status, const Value& v);
  // Answers with a status and text already encoded as Encode writes it (a ListingText's).
  lattice::Error JSONText(int status, std::string text);
  // Answers {"error": message} with a status.
  lattice::Error Error(int status, std::string_view message);
  void SetHeader(std::string name, std::string value);

  bool Answered() const { return answered_; }
  int Status() const { return status_; }
  const Headers& AnswerHeaders() const { return answerHeaders_; }
  const std::string& AnswerBody() const { return answerBody_; }

 private:
  friend class Router;
  std::string method_;
  std::string path_;
  Headers headers_;
  std::string body_;
  std::unique_ptr<std::istringstream> bodyStream_;
  std::vector<std::pair<std::string, std::string>> values_;
  std::shared_ptr<const std::atomic<bool>> cancel_;

  bool answered_ = false;
  int status_ = 0;
  Headers answerHeaders_;
  std::string answerBody_;
};

// An action answers through the event; an error it returns without answering becomes a
// 500 answer whose text does not carry the error.
using Action = std::function<lattice::Error(RequestEvent&)>;

class Router {
 public:
  // Adds a route. maxBody bounds the body this route accepts (0: the server's bound);
  // a larger body answers 413 before the action runs.
  void Add(std::string method, std::string_view pattern, Action action, size_t maxBody = 0);
  void GET(std::string_view pattern, Action action, size_t maxBody = 0);
  void POST(std::string_view pattern, Action action, size_t maxBody = 0);

  // Runs the matching action, or answers 404 / 405 / 413 / 500. Returns the error of the
  // action, if any (already answered for).
  lattice::Error Dispatch(RequestEvent& e) const;

  size_t Size() const { return routes_.size(); }

 private:
  struct Segment {
    std::string text;
    bool wildcard;
  };
  struct Route {
    std::string method;
    std::vector<Segment> segments;
    Action action;
    size_t maxBody;
  };
  static bool match(const Route& r, const std::vector<std::string_view>& parts,
                    std::vector<std::pair<std::string, std::string>>* values);
  std::vector<Route> routes_;
};

}  // namespace webapp
