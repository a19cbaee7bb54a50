/*
 * Helpers for HTTP messages: header names compared without case, header lookup and replacement on
 * a Response, the deferred hand-over of an answer, and the text of a response head. A Response
 * holds an AnswerSink and a cancel flag. Defer moves both into a Responder; Send delivers once,
 * and destroying or overwriting a Responder that never sent abandons its sink. EncodeHead writes
 * the status line, an optional Date, the handler's headers minus framing ones, extra defaults,
 * then Content-Length and Connection.
 */
#include "http/message.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "lattice/utils/errors.h"

namespace http {

// Compares the shared prefix without case, and length breaks a tie: "HOST" < "host-x", and neither
// of "Host" and "host" is less than the other.
bool CaseLess::operator()(std::string_view a, std::string_view b) const {
  int c = strncasecmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return c < 0 || (c == 0 && a.size() < b.size());
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The first header whose name matches without case keeps its place and spelling and only gets the
// new value; the header is appended only when none matches.
void Response::SetHeader(std::string_view name, std::string value) {
  for (auto& [k, v] : headers) {
    if (SameText(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameText(k, name)) return v;
  }
  return {};
}

Responder Response::Defer() {
  // sink_ and cancel_ were moved out by the first call, so a second call panics rather than hand
  // out an empty Responder.
  if (deferred_) lattice::Panicf("http: Response::Defer called twice");
  deferred_ = true;
  return Responder(std::move(sink_), std::move(cancel_));
}

void Response::AttachSink(std::shared_ptr<AnswerSink> sink, std::shared_ptr<const std::atomic<bool>> cancel) {
  sink_ = std::move(sink);
  cancel_ = std::move(cancel);
  // Clearing deferred_ lets a Response that is given a new sink be deferred again.
  deferred_ = false;
}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // A Responder overwritten before sending abandons its sink first, so the pending request is
    // not left without an answer.
    if (sink_) sink_->Abandon();
    sink_ = std::move(other.sink_);
    cancel_ = std::move(other.cancel_);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) sink_->Abandon();
}

void Responder::Send(Response w) {
  // Moving sink_ out makes Send take effect once: a later Send, or the destructor, finds it empty
  // and does nothing.
  if (auto sink = std::move(sink_)) {
    // What the answer carried of its own hand-over goes no further.
    w.AttachSink(nullptr, nullptr);
    sink->Deliver(std::move(w));
  }
}

void WriteError(Response& w, int status, std::string_view message) {
  w.status = status;
  w.SetHeader("Content-Type", std::string(kTextContentType));
  w.SetHeader("X-Content-Type-Options", "nosniff");
  // WriteError(w, 404, "no such key") gives the body "no such key\n".
  w.body.assign(message);
  w.body += '\n';
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    // An unknown code gives an empty text, so the status line reads "HTTP/1.1 418 " with a
    // trailing space.
    default: return "";
  }
}

// Statuses for which EncodeHead writes no Content-Length: 1xx, 204 and 304.
bool Bodyless(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

namespace {

bool hasHeader(const Response& w, std::string_view name) {
  return std::any_of(w.headers.begin(), w.headers.end(), [&](const auto& h) { return SameText(h.first, name); });
}

}  // namespace

std::string EncodeHead(const Response& w, const HeadParts& parts) {
  std::string head = "HTTP/1.1 " + std::to_string(w.status) + " " + std::string(StatusText(w.status)) + "\r\n";
  if (!parts.date.empty()) {
    head += "Date: ";
    head += parts.date;
    head += "\r\n";
  }
  auto line = [&head](const std::string& k, const std::string& v) {
    // A header whose name or value holds CR or LF is dropped whole, so it cannot add lines to the
    // head.
    if ((k + v).find_first_of("\r\n") == std::string::npos) head += k + ": " + v + "\r\n";
  };
  for (const auto& [k, v] : w.headers) {
    // The framing is the server's: a handler's own would contradict it.
    if (SameText(k, "Content-Length") || SameText(k, "Transfer-Encoding") || SameText(k, "Connection")) continue;
    // When the server supplies a Date, the handler's own Date is skipped, so only one is sent.
    if (!parts.date.empty() && SameText(k, "Date")) continue;
    line(k, v);
  }
  if (parts.extra) {
    for (const auto& [k, v] : *parts.extra) {
      // Extra headers are defaults only: a header the handler set under any case of the name wins.
      if (!hasHeader(w, k)) line(k, v);
    }
  }
  if (!Bodyless(w.status)) head += "Content-Length: " + std::to_string(w.body.size()) + "\r\n";
  // close takes precedence over keepAlive; with neither set, no Connection header is written.
  if (parts.close) {
    head += "Connection: close\r\n";
  } else if (parts.keepAlive) {
    head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";
  return head;
}

std::string_view CurrentDate() {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A per-thread cache: the text is rebuilt only when the second changes. The returned view points
  // into this thread's buffer, whose contents change on a later call in a new second.
  thread_local time_t shown = -1;
  thread_local char text[32];
  thread_local size_t size = 0;
  time_t now = ::time(nullptr);
  if (now != shown) {
    tm t{};
    ::gmtime_r(&now, &t);
    // Names written out: the locale's would not be the protocol's.
    int n = std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday].data(),
                          t.tm_mday, kMonths[t.tm_mon].data(), t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    // A negative snprintf result yields an empty date, which EncodeHead then omits; a truncated
    // result is capped at the buffer's length.
    size = n > 0 ? std::min(size_t(n), sizeof(text) - 1) : 0;
    shown = now;
  }
  return {text, size};
}

}  // namespace http
