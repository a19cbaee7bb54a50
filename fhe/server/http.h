// The service's view of one HTTP exchange, apart from the server library that carries
// it: the route table and its middleware are plain functions from a Request to a
// Response, so they are tested without sockets and served by HTTPServer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fhe::server {

struct Request {
  std::string method;  // as sent, e.g. "GET"; compared exactly
  std::string path;    // without the query
  std::string body;    // empty for requests whose body is not read
  // Set when a body was sent but not (wholly) read: larger than the server's limit, or
  // cut short. A handler that needs the body answers with BodyStatus.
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

// Content type of text and of the JSON answers.
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
inline constexpr std::string_view kBytesContentType = "application/octet-stream";

// A plain-text error answer: the message and a line break.
void WriteError(Response& w, int status, std::string_view message);

}  // namespace fhe::server
