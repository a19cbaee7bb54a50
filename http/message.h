// The service's view of one HTTP exchange, apart from the sockets that carry it: a
// Handler is a plain function from a Request to a Response, so routes and middleware are
// tested without a server, and the same types serve every service of the repository.
#pragma once

#include <functional>
#include <map>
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
  // Read: body is the whole body (empty when none was sent). TooLarge: the body passed
  // the server's limit and was dropped. Unreadable: the client ended the connection
  // in the middle of it. A handler that needs the body answers the last two itself.
  enum class BodyState { Read, TooLarge, Unreadable };
  BodyState bodyState = BodyState::Read;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order set
  std::string body;

  // Replaces the header of that name, or appends it.
  void SetHeader(std::string_view name, std::string value);
  // The header's value, or "" when absent.
  std::string Header(std::string_view name) const;
};

using Handler = std::function<void(const Request&, Response&)>;

inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

// A plain-text error answer: the message and a line break.
void WriteError(Response& w, int status, std::string_view message);

// The reason phrase of a status ("Not Found"); "" for a status without one here.
std::string_view StatusText(int status);

// The status line and header lines of w as sent, with the framing the server owns:
// Content-Length (none for 1xx, 204 and 304) and "Connection: close" when close is set.
// Header lines holding a line break are dropped. The body goes after it unless the
// request was HEAD.
std::string EncodeHead(const Response& w, bool close);

}  // namespace http
