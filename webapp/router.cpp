/*
 * Implements request events and the router. A RequestEvent keeps its request and collects the
 * answer (status, headers, body, answered flag) through JSON, JSONText and Error. Router::Add
 * parses patterns into literal and wildcard segments. Dispatch splits the path the same way and
 * scans routes in the order they were added. The first route matching both method and path fills
 * the event's path values and runs its action. Routes matching only the path contribute their
 * methods to a 405 Allow header.
 */
#include "webapp/router.h"

#include <cstdio>
#include <set>
#include <strings.h>

namespace webapp {

using lattice::Errorf;

RequestEvent::RequestEvent(std::string method, std::string path, Headers headers, std::string body)
    : method_(std::move(method)), path_(std::move(path)), headers_(std::move(headers)), body_(std::move(body)) {}

std::string RequestEvent::Header(std::string_view name) const {
  auto it = headers_.find(std::string(name));
  return it == headers_.end() ? std::string() : it->second;
}

std::optional<std::string> RequestEvent::BearerToken() const {
  std::string h = Header("Authorization");
  constexpr std::string_view scheme = "bearer ";
  // At least one character must follow the scheme, which is compared without letter case. So
  // "Bearer " and "Bearerabc" give no token.
  if (h.size() <= scheme.size() || strncasecmp(h.c_str(), scheme.data(), scheme.size()) != 0) return std::nullopt;
  std::string token = h.substr(scheme.size());
  while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.erase(token.begin());
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.pop_back();
  // A value of only spaces or tabs after the scheme trims to empty and gives no token.
  if (token.empty()) return std::nullopt;
  return token;
}

std::istream& RequestEvent::Body() {
  // The stream is made on the first call and then reused, so later calls continue from where
  // reading stopped.
  if (!bodyStream_) bodyStream_ = std::make_unique<std::istringstream>(body_);
  return *bodyStream_;
}

std::string RequestEvent::PathValue(std::string_view name) const {
  // A linear scan; values_ holds the wildcards in pattern order, so the first of two equal names
  // wins.
  for (const auto& [k, v] : values_) {
    if (k == name) return v;
  }
  return {};
}

lattice::Error RequestEvent::JSON(int status, const Value& v) { return JSONText(status, Encode(v)); }

lattice::Error RequestEvent::JSONText(int status, std::string text) {
  // A type set earlier is kept; a second answer replaces the status and body.
  if (answerHeaders_.find("Content-Type") == answerHeaders_.end()) {
    answerHeaders_.emplace("Content-Type", "application/json");
  }
  status_ = status;
  answerBody_ = std::move(text);
  answered_ = true;
  return {};
}

lattice::Error RequestEvent::Error(int status, std::string_view message) {
  return JSON(status, Object({{"error", std::string(message)}}));
}

void RequestEvent::SetHeader(std::string name, std::string value) {
  // Erasing first makes the new value replace an existing one, since emplace keeps an entry
  // already present.
  answerHeaders_.erase(name);
  answerHeaders_.emplace(std::move(name), std::move(value));
}

namespace {

std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  // A path without a leading slash, including "", gives no parts, and Add allows no pattern with
  // zero segments, so it answers 404.
  if (path.empty() || path.front() != '/') return parts;
  size_t start = 1;
  // The last part may be empty: "/" gives [""], and "/v1/items/" gives ["v1", "items", ""].
  while (true) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(path.substr(start));
      break;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

}  // namespace

void Router::Add(std::string method, std::string_view pattern, Action action, size_t maxBody) {
  if (pattern.empty() || pattern.front() != '/') lattice::Panicf("webapp: pattern %.*s does not start with /", int(pattern.size()), pattern.data());
  Route r{std::move(method), {}, std::move(action), maxBody};
  for (auto part : splitPath(pattern)) {
    // "{}" is a wildcard with an empty name; "{x" stays a literal.
    if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
      r.segments.push_back({std::string(part.substr(1, part.size() - 2)), true});
    } else {
      r.segments.push_back({std::string(part), false});
    }
  }
  routes_.push_back(std::move(r));
}

void Router::GET(std::string_view pattern, Action action, size_t maxBody) {
  Add("GET", pattern, std::move(action), maxBody);
}

void Router::POST(std::string_view pattern, Action action, size_t maxBody) {
  Add("POST", pattern, std::move(action), maxBody);
}

bool Router::match(const Route& r, const std::vector<std::string_view>& parts,
                   std::vector<std::pair<std::string, std::string>>* values) {
  // Counts must be equal, so a wildcard never spans or skips a segment.
  if (parts.size() != r.segments.size()) return false;
  std::vector<std::pair<std::string, std::string>> found;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Segment& s = r.segments[i];
    if (s.wildcard) {
      if (parts[i].empty()) return false;
      found.emplace_back(s.text, std::string(parts[i]));
    } else if (s.text != parts[i]) {
      return false;
    }
  }
  // Values are written only on a full match, so a route that fails partway leaves none behind.
  if (values) *values = std::move(found);
  return true;
}

lattice::Error Router::Dispatch(RequestEvent& e) const {
  auto parts = splitPath(e.Path());
  // A HEAD request is answered by the GET route of the path.
  const std::string& method = e.Method() == "HEAD" ? std::string("GET") : e.Method();
  std::set<std::string> allowed;
  for (const Route& r : routes_) {
    if (r.method != method) {
      // Such a method counts for Allow only if no later route matches fully.
      if (match(r, parts, nullptr)) allowed.insert(r.method);
      continue;
    }
    if (!match(r, parts, &e.values_)) continue;
    // With maxBody 0 this check is skipped. A 5-byte body on a route bounded at 4 answers 413 and
    // the action never runs.
    if (r.maxBody != 0 && e.BodyBytes().size() > r.maxBody) {
      return e.Error(413, "request body too large");
    }
    lattice::Error err;
    try {
      err = r.action(e);
    } catch (const std::exception& ex) {
      // An exception becomes an error naming the method and path, and falls into the same 500
      // handling.
      err = Errorf("%s %s: %s", e.Method().c_str(), e.Path().c_str(), ex.what());
    }
    // An action that answered and then returned an error keeps its own answer; the error still
    // goes back to the caller.
    if (err && !e.Answered()) (void)e.Error(500, "internal error");  // answers in memory cannot fail
    return err;
  }
  if (!allowed.empty()) {
    std::string allow;
    // The set sorts and deduplicates methods, giving, for example, "GET, POST".
    for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
    e.SetHeader("Allow", allow);
    return e.Error(405, "method not allowed");
  }
  return e.Error(404, "not found");
}

}  // namespace webapp
