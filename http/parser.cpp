/*
 * Reads HTTP requests incrementally. Feed and FeedHead hand each piece of input to feedHead or
 * feedBody by state; these collect lines into line_ through takeLine and move the state from Head
 * through Body to Done or Failed. The request line and header lines fill req_ as each finishes,
 * and headDone then fixes the framing, keep-alive and 100-continue flags from the whole head. Body
 * bytes go through keep, which stores them up to MaxBodyBytes and only counts them afterwards.
 * Reset rebuilds the parser with the same limits for the next request on a connection, and
 * Unservable judges a whole request by its Host and method.
 */
#include "http/parser.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace http {

namespace {

// A chunk-size line with its extensions; they carry nothing this server uses.
constexpr size_t kMaxChunkLine = 4096;
// Blank lines a client may send before a request line (after a body, say).
constexpr int kMaxBlankLines = 4;

// Token characters: letters, digits and the punctuation listed. Method names and header names must
// consist of these alone.
bool isToken(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The methods whose requests reach a handler. CONNECT is not among them: a success
// would tell the client that a tunnel is open.
bool servedMethod(std::string_view m) {
  static constexpr std::array<std::string_view, 8> kMethods{"GET",     "HEAD",  "POST", "PUT", "DELETE",
                                                            "OPTIONS", "PATCH", "TRACE"};
  return std::find(kMethods.begin(), kMethods.end(), m) != kMethods.end();
}

// The characters allowed in a host outside brackets and inside an IP literal, beside ':' and %XX
// escapes.
bool unreservedOrSubDelim(char c) {
  return std::isalnum(uint8_t(c)) || std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded; false for a broken escape or an escaped NUL.
bool percentDecode(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    // An escape needs two bytes after '%'. In "/%0" the '%' is at 1 and 1 + 2 >= 3, so it fails.
    if (i + 2 >= in.size()) return false;
    int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
    // %00 is refused, so a decoded path never holds a NUL byte.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
    *out += char(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// Only spaces and tabs are stripped, from both ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether the comma-separated list value holds token, in any letter case.
bool listHas(std::string_view value, std::string_view token) {
  // Each element between commas is trimmed and compared without case. "upgrade, CLOSE" gives
  // "upgrade" then "CLOSE", which matches close.
  while (!value.empty()) {
    size_t comma = value.find(',');
    if (SameText(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// uri-host [":" port]: a bracketed IP literal, or a name or IPv4 address of unreserved
// characters, sub-delimiters and %XX escapes; the port digits only. With needPort, the
// host and the port must both be there (CONNECT's target).
bool validAuthority(std::string_view a, bool needPort) {
  std::string_view host = a, port;
  bool hasPort = false;
  if (!a.empty() && a.front() == '[') {
    size_t close = a.find(']');
    // close == 1 is "[]", an empty literal, which is refused along with a missing ']'.
    if (close == std::string_view::npos || close == 1) return false;
    // Inside the brackets only unreserved characters, sub-delimiters and ':' are allowed, which
    // admits "::1" as well as "v1.x".
    for (char c : a.substr(1, close - 1)) {
      if (!unreservedOrSubDelim(c) && c != ':') return false;
    }
    host = a.substr(0, close + 1);
    std::string_view rest = a.substr(close + 1);
    // After ']' only ":port" may follow, so "[::1]x" fails here.
    if (!rest.empty() && rest.front() != ':') return false;
    hasPort = !rest.empty();
    if (hasPort) port = rest.substr(1);
  } else {
    // The first colon splits host from port. A second colon lands in the port and fails the digit
    // check, as "a:1:2" does.
    size_t colon = a.find(':');
    hasPort = colon != std::string_view::npos;
    if (hasPort) {
      host = a.substr(0, colon);
      port = a.substr(colon + 1);
    }
    for (size_t i = 0; i < host.size(); ++i) {
      if (host[i] == '%') {
        // A '%' in a name must have two hex digits after it. The digits are checked but not
        // decoded, so "a%4" fails and "a%41b" passes.
        if (i + 2 >= host.size() || hexValue(host[i + 1]) < 0 || hexValue(host[i + 2]) < 0) return false;
        i += 2;
      } else if (!unreservedOrSubDelim(host[i])) {
        return false;
      }
    }
  }
  // An empty port passes this check; only needPort insists on digits.
  if (port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  // Without needPort an empty authority is accepted, which lets an empty Host line through
  // Unservable.
  return !needPort || (!host.empty() && hasPort && !port.empty());
}

}  // namespace

RequestParser::RequestParser(Limits limits) : limits_(limits) {}

// Assigning a fresh parser clears every field, the request and the line buffer included, while the
// limits carry over.
void RequestParser::Reset() { *this = RequestParser(limits_); }

size_t RequestParser::Feed(std::string_view data) {
  size_t used = 0;
  // Each pass takes one step, a line or a run of body bytes, and may change state. The loop stops
  // at Done or Failed, so the bytes of a pipelined next request stay with the caller.
  while (used < data.size() && (state_ == State::Head || state_ == State::Body)) {
    std::string_view rest = data.substr(used);
    used += state_ == State::Head ? feedHead(rest) : feedBody(rest);
  }
  return used;
}

size_t RequestParser::FeedHead(std::string_view data) {
  size_t used = 0;
  while (used < data.size() && state_ == State::Head) used += feedHead(data.substr(used));
  return used;
}

void RequestParser::End() {
  // A head with no request-line byte yet, only blank lines or nothing, stays in Head. The
  // connection then simply ends without an answer.
  if (state_ == State::Head && started_) {
    fail(400);
  } else if (state_ == State::Body) {
    // Swapping with an empty string releases the partial body's storage, not just its length.
    std::string().swap(req_.body);
    req_.bodyState = Request::BodyState::Unreadable;
    keepAlive_ = false;
    done();
  }
}

RequestParser::Line RequestParser::takeLine(std::string_view data, size_t limit, size_t* taken) {
  // line_ may already hold part of a line from earlier pieces. The limit counts that part plus
  // this piece: with limit 66 and 60 bytes held, a 7-byte piece gives TooLong and is not appended.
  size_t nl = data.find('\n');
  *taken = nl == std::string_view::npos ? data.size() : nl + 1;
  if (line_.size() + *taken > limit) return Line::TooLong;
  line_.append(data.substr(0, *taken));
  return nl == std::string_view::npos ? Line::Partial : Line::Whole;
}

std::string_view RequestParser::line() const {
  std::string_view l = line_;
  // One '\n' and then one '\r' are stripped, so CRLF and bare LF endings both leave the bare line.
  if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

size_t RequestParser::feedHead(std::string_view data) {
  // Each bound leaves room for the line end; the blank line that ends the head is free.
  size_t limit = sawRequestLine_ ? limits_.MaxHeaderBytes - headerBytes_ + 2 : limits_.MaxRequestLineBytes + 2;
  size_t taken = 0;
  Line r = takeLine(data, limit, &taken);
  // started_ becomes true once a request-line candidate holds any byte other than CR or LF, or
  // runs too long; blank lines alone keep it false.
  if (!sawRequestLine_ && (r == Line::TooLong || line_.find_first_not_of("\r\n") != std::string::npos)) {
    started_ = true;
  }
  if (r == Line::TooLong) {
    fail(sawRequestLine_ ? 431 : 414);
    return taken;
  }
  if (r == Line::Partial) return taken;
  std::string_view l = line();
  if (!sawRequestLine_) {
    // The bound leaves room for CRLF: a line that ends in a bare LF gets no more.
    if (l.size() > limits_.MaxRequestLineBytes) {
      fail(414);
      return taken;
    }
    if (l.empty()) {
      // kMaxBlankLines is 4, so the fifth blank line before a request line fails.
      if (++blankLines_ > kMaxBlankLines) fail(400);
    } else {
      sawRequestLine_ = true;
      // A request line that fails leaves the state Failed, so no header line after it is ever
      // read.
      headRequest_ = requestLine(l) && req_.method == "HEAD";
    }
  } else if (l.empty()) {
    headDone();
  } else {
    // line_ still holds the line end, so each CRLF line costs two bytes more than its text.
    headerBytes_ += line_.size();
    // The count is raised only when the byte bound held, since || short-circuits. With
    // MaxHeaderCount 5, a sixth line gives 431.
    if (headerBytes_ > limits_.MaxHeaderBytes || ++headerCount_ > limits_.MaxHeaderCount) {
      fail(431);
    } else {
      headerLine(l);
    }
  }
  // line_ is emptied after every whole line, failed ones included, ready for the next.
  line_.clear();
  return taken;
}

bool RequestParser::requestLine(std::string_view l) {
  size_t a = l.find(' ');
  size_t b = a == std::string_view::npos ? a : l.find(' ', a + 1);
  // Exactly two spaces are required. None, one, a doubled space or a trailing one all fail with
  // 400.
  if (b == std::string_view::npos || l.find(' ', b + 1) != std::string_view::npos) {
    fail(400);
    return false;
  }
  std::string_view method = l.substr(0, a), target = l.substr(a + 1, b - a - 1), version = l.substr(b + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), isToken)) {
    fail(400);
    return false;
  }
  if (version == "HTTP/1.0") {
    http10_ = true;
  } else if (version != "HTTP/1.1") {
    // A well-formed HTTP/x.y other than 1.0 and 1.1, like HTTP/2.0, gets 505; anything else, like
    // HTTX/1.1, gets 400.
    bool numbered = version.size() == 8 && version.starts_with("HTTP/") && std::isdigit(uint8_t(version[5])) &&
                    version[6] == '.' && std::isdigit(uint8_t(version[7]));
    fail(numbered ? 505 : 400);
    return false;
  }
  req_.method = method;
  req_.http10 = http10_;
  for (char c : target) {
    // Control bytes, space and DEL in the target are refused; bytes above 0x7f pass.
    if (uint8_t(c) <= ' ' || c == 0x7f) {
      fail(400);
      return false;
    }
  }
  // CONNECT names host:port and nothing else; it is refused later, well framed.
  if (method == "CONNECT") {
    // The host:port target is kept undecoded as the path; Unservable still answers CONNECT 501.
    if (!validAuthority(target, true)) {
      fail(400);
      return false;
    }
    req_.path = target;
    return true;
  }
  // '*' is taken only with OPTIONS. GET * goes on and fails the leading-slash check.
  if (target == "*" && method == "OPTIONS") {
    req_.path.assign(1, '*');
    return true;
  }
  // The absolute form names the host as well; the path is what follows it.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() > scheme.size() && SameText(target.substr(0, scheme.size()), scheme)) {
      size_t slash = target.find('/', scheme.size());
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  }
  size_t q = target.find('?');
  // Only the part before '?' is decoded into path; the query is kept as sent. "/k%2Fv?a=%20" thus
  // gives path "/k/v" and query "a=%20".
  if (target.empty() || target.front() != '/' || !percentDecode(target.substr(0, q), &req_.path)) {
    fail(400);
    return false;
  }
  if (q != std::string_view::npos) req_.query = target.substr(q + 1);
  return true;
}

bool RequestParser::headerLine(std::string_view l) {
  size_t colon = l.find(':');
  // A line that begins with white space continues the previous one (obsolete folding).
  if (colon == 0 || colon == std::string_view::npos || l.front() == ' ' || l.front() == '\t') {
    fail(400);
    return false;
  }
  std::string_view name = l.substr(0, colon), value = trim(l.substr(colon + 1));
  // The length 2 puts the NUL into the set. A CR or NUL left inside the trimmed value fails, as in
  // "x\ry".
  if (!std::all_of(name.begin(), name.end(), isToken) || value.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
    fail(400);
    return false;
  }
  // Headers compares names without case and keeps duplicates, so both X-Two and x-two are kept.
  req_.headers.emplace(std::string(name), std::string(value));
  return true;
}

void RequestParser::headDone() {
  const Headers& h = req_.headers;
  auto te = h.equal_range("Transfer-Encoding");
  auto cl = h.equal_range("Content-Length");
  if (te.first != te.second) {
    // Both framings at once could be read two ways by two parties: refused.
    if (cl.first != cl.second) return fail(400);
    // Only a single Transfer-Encoding line whose whole value is chunked is accepted. gzip or a
    // list of codings gets 501.
    if (std::next(te.first) != te.second || !SameText(te.first->second, "chunked")) return fail(501);
    framing_ = Framing::Chunked;
  } else if (cl.first != cl.second) {
    const std::string& first = cl.first->second;
    // Repeated Content-Length lines must match byte for byte. A list such as "5, 5" then fails the
    // digit check.
    for (auto it = cl.first; it != cl.second; ++it) {
      if (it->second != first) return fail(400);
    }
    // Digits only, at most 18 of them, so stoull stays within uint64_t. A sign, a space or an
    // empty value fails.
    if (first.empty() || first.size() > 18 || first.find_first_not_of("0123456789") != std::string::npos) {
      return fail(400);
    }
    framing_ = Framing::Length;
    remaining_ = std::stoull(first);
  }
  bool close = false, keep = false;
  for (auto [it, end] = h.equal_range("Connection"); it != end; ++it) {
    close = close || listHas(it->second, "close");
    keep = keep || listHas(it->second, "keep-alive");
  }
  // HTTP/1.1 stays open unless close is listed. HTTP/1.0 stays open only when keep-alive is
  // listed, and close overrides both.
  keepAlive_ = !close && (!http10_ || keep);
  auto expect = h.find("Expect");
  // Expect is read only for HTTP/1.1, and only its first line is read.
  expectContinue_ = !http10_ && expect != h.end() && SameText(expect->second, "100-continue");

  // Without a body the request is Done at the end of its head.
  if (framing_ == Framing::None || (framing_ == Framing::Length && remaining_ == 0)) return done();
  // A declared length over the limit is TooLarge at once and is never stored. With MaxBodyBytes
  // 10, 11 to 20 bytes are still drained. 21 or more, or any over-limit body awaiting
  // 100-continue, ends the request now with the body unread and keep-alive off.
  if (framing_ == Framing::Length && remaining_ > limits_.MaxBodyBytes) {
    keeping_ = false;
    req_.bodyState = Request::BodyState::TooLarge;
    // A client that waits for "100 Continue" sends nothing more: it gets its answer now.
    if (remaining_ > 2 * uint64_t(limits_.MaxBodyBytes) || expectContinue_) {
      keepAlive_ = false;
      return done();
    }
  }
  state_ = State::Body;
}

size_t RequestParser::feedBody(std::string_view data) {
  if (framing_ == Framing::Chunked) return feedChunked(data);
  // At most remaining_ bytes are taken, so a pipelined request after the body is left for the
  // caller.
  size_t n = size_t(std::min<uint64_t>(data.size(), remaining_));
  keep(data.substr(0, n));
  remaining_ -= n;
  if (remaining_ == 0) done();
  return n;
}

size_t RequestParser::feedChunked(std::string_view data) {
  size_t taken = 0;
  switch (chunk_) {
    case Chunk::Size: {
      Line r = takeLine(data, kMaxChunkLine, &taken);
      if (r == Line::TooLong) fail(400);
      if (r != Line::Whole) return taken;
      // Extensions after ';' are cut away before the hex size is read, so "3;x=1" gives 3.
      std::string_view size = trim(line().substr(0, line().find(';')));
      uint64_t n = 0;
      // At most 15 hex digits keep n below 2^60. A non-hex digit clears ok while the loop goes on
      // with 0 in its place.
      bool ok = !size.empty() && size.size() <= 15;
      for (char c : size) {
        int v = hexValue(c);
        ok = ok && v >= 0;
        n = n * 16 + uint64_t(std::max(v, 0));
      }
      line_.clear();
      if (!ok) {
        fail(400);
      } else if (n == 0) {
        // A zero size ends the data; trailer lines follow, ended by a blank line.
        chunk_ = Chunk::Trailer;
      } else {
        remaining_ = n;
        chunk_ = Chunk::Data;
      }
      return taken;
    }
    case Chunk::Data: {
      size_t n = size_t(std::min<uint64_t>(data.size(), remaining_));
      keep(data.substr(0, n));
      remaining_ -= n;
      // received_ counts every chunk byte. Once it passes twice MaxBodyBytes (more than 20 with
      // limit 10), the request ends with the rest unread and keep-alive off.
      if (received_ > 2 * uint64_t(limits_.MaxBodyBytes)) {
        keepAlive_ = false;
        done();
      } else if (remaining_ == 0) {
        chunk_ = Chunk::DataEnd;
      }
      return n;
    }
    case Chunk::DataEnd: {
      // A limit of 2 admits only CRLF or LF after the data. "X\r\n" after the data is too long and
      // fails 400.
      Line r = takeLine(data, 2, &taken);
      if (r == Line::TooLong || (r == Line::Whole && !line().empty())) {
        fail(400);
      } else if (r == Line::Whole) {
        line_.clear();
        chunk_ = Chunk::Size;
      }
      return taken;
    }
    case Chunk::Trailer: {
      // Trailer lines are read within the header bounds, and dropped.
      Line r = takeLine(data, limits_.MaxHeaderBytes - headerBytes_ + 2, &taken);
      if (r == Line::TooLong) fail(431);
      if (r != Line::Whole) return taken;
      if (line().empty()) {
        done();
      } else {
        headerBytes_ += line_.size();
        if (headerBytes_ > limits_.MaxHeaderBytes || ++headerCount_ > limits_.MaxHeaderCount) fail(431);
      }
      line_.clear();
      return taken;
    }
  }
  return taken;
}

void RequestParser::keep(std::string_view bytes) {
  received_ += bytes.size();
  // On crossing MaxBodyBytes, what was stored is freed and TooLarge is set; later bytes are only
  // counted. With limit 10, two 8-byte chunks reach 16 and leave the body empty.
  if (keeping_ && received_ > limits_.MaxBodyBytes) {
    keeping_ = false;
    std::string().swap(req_.body);
    req_.bodyState = Request::BodyState::TooLarge;
  }
  if (keeping_) req_.body.append(bytes);
}

void RequestParser::fail(int status) {
  state_ = State::Failed;
  error_ = status;
  // A failed request never leaves the connection open for another.
  keepAlive_ = false;
}

void RequestParser::done() { state_ = State::Done; }

int Unservable(const Request& r) {
  auto [host, end] = r.headers.equal_range("Host");
  size_t hosts = size_t(std::distance(host, end));
  // HTTP/1.1 needs exactly one valid Host, while HTTP/1.0 may omit it but not repeat it. Names
  // match without case, so Host and host are two lines. This check comes first, so an unknown
  // method without Host gets 400.
  if (hosts > 1 || (hosts == 0 && !r.http10) || (hosts == 1 && !validAuthority(host->second, false))) return 400;
  // The method list is compared exactly, so "get" gets 501.
  if (!servedMethod(r.method)) return 501;
  return 0;
}

}  // namespace http
