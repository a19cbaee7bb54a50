/*
 * Runs RequestParser under small limits, so every bound sits a few bytes from its edge. Each
 * request is fed whole and in small pieces to show that the result does not depend on how the
 * bytes arrive. Table cases cover accepted requests, failures with 414, 431, 501, 505 and 400, and
 * what Unservable decides. Separate cases check request fields, pipelining, 100-continue and the
 * end of input.
 */
#include "http/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace http {
namespace {

using State = RequestParser::State;
using BodyState = Request::BodyState;

// Small bounds, so that every edge is a few bytes away.
Limits small() {
  Limits l;
  l.MaxRequestLineBytes = 64;
  l.MaxHeaderBytes = 200;
  l.MaxHeaderCount = 5;
  // A body limit of 10 makes 20 the drain ceiling: 11 to 20 body bytes are read and dropped, and
  // 21 or more are left unread.
  l.MaxBodyBytes = 10;
  return l;
}

// What a parse left behind, copied once feeding stopped.
struct Parsed {
  State state;
  int status;
  Request req;
  bool keepAlive;
  size_t used;
};

// raw fed in pieces of piece bytes until the request ends or fails.
Parsed parse(const std::string& raw, size_t piece) {
  RequestParser p(small());
  size_t used = 0;
  // Feeding stops at Done or Failed, as a server would, so used tells how far into raw the request
  // reached.
  while (used < raw.size() && (p.state() == State::Head || p.state() == State::Body)) {
    // Each call gets at most piece bytes; Feed may take fewer when the request ends inside them.
    used += p.Feed(std::string_view(raw).substr(used, std::min(piece, raw.size() - used)));
  }
  return {p.state(), p.ErrorStatus(), p.Req(), p.KeepAlive(), used};
}

std::string chunked(const std::string& chunks) {
  return "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

// extra goes between the Content-Length line and the blank line, and the body is n 'b's;
// withLength(0) is a head alone.
std::string withLength(size_t n, const std::string& extra = "") {
  return "POST /l HTTP/1.1\r\nContent-Length: " + std::to_string(n) + "\r\n" + extra + "\r\n" + std::string(n, 'b');
}

TEST(RequestParserTest, RequestsFedWholeAndByteByByte) {
  struct Case {
    const char* name;
    std::string raw;
    State state;
    int status = 0;
    std::string path = "", body = "";
    BodyState bodyState = BodyState::Read;
    bool keepAlive = true;
    size_t used = std::string::npos;  // npos: all of raw
  };
  // twenty fills a chunk of hex size 14, exactly twice MaxBodyBytes. The next 1-byte chunk passes
  // that, so parsing stops right after its byte.
  const std::string twenty(20, 'b');
  // Each bound appears at its edge and one byte past it. "A: " plus 195 bytes and CRLF is 200
  // header bytes, while 196 makes 201 and gives 431. Fifty p's make a 64-byte request line, while
  // 51 give 65 and 414, whether it ends in CRLF or a bare LF.
  const std::vector<Case> cases{
      {"get with query", "GET /a%20b?x=1&y HTTP/1.1\r\nHost: h\r\n\r\n", State::Done, 0, "/a b"},
      {"blank lines before", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", State::Done, 0, "/"},
      {"bare line feeds", "GET /n HTTP/1.1\nHost: h\n\n", State::Done, 0, "/n"},
      {"absolute form", "GET http://h:1/x?q HTTP/1.1\r\n\r\n", State::Done, 0, "/x"},
      {"asterisk", "OPTIONS * HTTP/1.1\r\n\r\n", State::Done, 0, "*"},
      {"post without length or coding has no body", "POST /p HTTP/1.1\r\nHost: h\r\n\r\n", State::Done, 0, "/p"},
      {"length", withLength(5), State::Done, 0, "/l", "bbbbb"},
      {"length at the limit", withLength(10), State::Done, 0, "/l", std::string(10, 'b')},
      {"length zero", withLength(0), State::Done, 0, "/l"},
      {"length over the limit is read and dropped", withLength(11), State::Done, 0, "/l", "", BodyState::TooLarge},
      {"length twice the limit still drained", withLength(20), State::Done, 0, "/l", "", BodyState::TooLarge},
      {"length past twice the limit is left unread", withLength(21), State::Done, 0, "/l", "", BodyState::TooLarge,
       false, withLength(21).size() - 21},
      {"over the limit while a client waits to send", withLength(11, "Expect: 100-continue\r\n"), State::Done, 0, "/l", "",
       BodyState::TooLarge, false, withLength(11, "Expect: 100-continue\r\n").size() - 11},
      {"chunked with extension and trailer", chunked("3;x=1\r\nabc\r\n2\r\nde\r\n0\r\nT: v\r\n\r\n"), State::Done, 0, "/c",
       "abcde"},
      {"chunked at the limit", chunked("A\r\n" + std::string(10, 'c') + "\r\n0\r\n\r\n"), State::Done, 0, "/c",
       std::string(10, 'c')},
      {"chunked over the limit", chunked("8\r\naaaaaaaa\r\n8\r\naaaaaaaa\r\n0\r\n\r\n"), State::Done, 0, "/c", "",
       BodyState::TooLarge},
      {"chunked past twice the limit", chunked("14\r\n" + twenty + "\r\n1\r\nb\r\n0\r\n\r\n"), State::Done, 0, "/c", "",
       BodyState::TooLarge, false, chunked("14\r\n" + twenty + "\r\n1\r\nb").size()},
      {"http/1.0 closes", "GET / HTTP/1.0\r\n\r\n", State::Done, 0, "/", "", BodyState::Read, false},
      {"http/1.0 kept alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", State::Done, 0, "/"},
      {"close asked", "GET / HTTP/1.1\r\nConnection: upgrade, CLOSE\r\n\r\n", State::Done, 0, "/", "", BodyState::Read,
       false},
      {"five headers", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\n\r\n", State::Done, 0, "/"},
      {"header bytes at the bound", "GET / HTTP/1.1\r\nA: " + std::string(195, 'v') + "\r\n\r\n", State::Done, 0, "/"},
      {"request line at the bound", "GET /" + std::string(50, 'p') + " HTTP/1.1\r\n\r\n", State::Done, 0,
       "/" + std::string(50, 'p')},

      {"six headers", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\nF: 6\r\n\r\n", State::Failed, 431},
      {"header bytes past the bound", "GET / HTTP/1.1\r\nA: " + std::string(196, 'v') + "\r\n\r\n", State::Failed, 431},
      {"header line without end", "GET / HTTP/1.1\r\nA: " + std::string(300, 'v'), State::Failed, 431},
      {"trailers count as headers", chunked("0\r\nT: " + std::string(200, 't') + "\r\n\r\n"), State::Failed, 431},
      {"request line past the bound", "GET /" + std::string(51, 'p') + " HTTP/1.1\r\n\r\n", State::Failed, 414},
      {"request line past the bound, bare LF", "GET /" + std::string(51, 'p') + " HTTP/1.1\n\n", State::Failed, 414},
      {"request line at the bound, bare LF", "GET /" + std::string(50, 'p') + " HTTP/1.1\n\n", State::Done, 0,
       "/" + std::string(50, 'p')},
      {"http/2", "GET / HTTP/2.0\r\n\r\n", State::Failed, 505},
      {"gzip coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", State::Failed, 501},
  };
  for (const auto& c : cases) {
    // Three piece sizes are used: the whole request, one byte at a time, and 7 bytes, so that
    // lines and chunks split at odd places.
    for (size_t piece : {c.raw.size(), size_t(1), size_t(7)}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      Parsed p = parse(c.raw, piece);
      EXPECT_EQ(p.state, c.state);
      EXPECT_EQ(p.status, c.status);
      // Fields are compared only for finished requests; a failure is judged by its status alone.
      if (c.state != State::Done) continue;
      EXPECT_EQ(p.req.path, c.path);
      EXPECT_EQ(p.req.body, c.body);
      EXPECT_EQ(p.req.bodyState, c.bodyState);
      EXPECT_EQ(p.keepAlive, c.keepAlive);
      // A used count short of raw means the parser stopped before a body it would not drain.
      EXPECT_EQ(p.used, c.used == std::string::npos ? c.raw.size() : c.used);
    }
  }
}

TEST(RequestParserTest, MalformedRequestsFailWith400) {
  // The inputs include a request line without a version, doubled or trailing spaces, a non-token
  // method, CONNECT without host:port, and targets without a leading slash or with broken or NUL
  // escapes. Also covered: header lines without a colon or folded, a CR in a value, five blank
  // lines, conflicting framings, and chunk lines that are not hex, too long, or not followed by
  // CRLF.
  const std::vector<std::string> raws{
      "GET /\r\n\r\n",
      "GET  / HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1 \r\n\r\n",
      "G(T / HTTP/1.1\r\n\r\n",
      "CONNECT /x HTTP/1.1\r\n\r\n",
      "CONNECT example.com HTTP/1.1\r\n\r\n",
      "CONNECT example.com: HTTP/1.1\r\n\r\n",
      "CONNECT :443 HTTP/1.1\r\n\r\n",
      "CONNECT http://example.com:443/ HTTP/1.1\r\n\r\n",
      "GET x HTTP/1.1\r\n\r\n",
      "GET * HTTP/1.1\r\n\r\n",
      "GET / HTTX/1.1\r\n\r\n",
      "GET /%zz HTTP/1.1\r\n\r\n",
      "GET /%0 HTTP/1.1\r\n\r\n",
      "GET /%00 HTTP/1.1\r\n\r\n",
      "GET /a\x01 HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nNo colon\r\n\r\n",
      "GET / HTTP/1.1\r\nName : v\r\n\r\n",
      "GET / HTTP/1.1\r\n: v\r\n\r\n",
      "GET / HTTP/1.1\r\nA: 1\r\n folded\r\n\r\n",
      "GET / HTTP/1.1\r\nA: x\ry\r\n\r\n",
      "\r\n\r\n\r\n\r\n\r\nGET / HTTP/1.1\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
      chunked("zz\r\n"),
      chunked("\r\n"),
      chunked("1234567890abcdef0\r\n"),
      chunked("3\r\nabcX\r\n"),
      chunked(std::string(5000, '1')),
  };
  for (const auto& raw : raws) {
    for (size_t piece : {raw.size(), size_t(1)}) {
      Parsed p = parse(raw, piece);
      EXPECT_EQ(p.state, State::Failed) << raw;
      EXPECT_EQ(p.status, 400) << raw;
      // Every failure also ends keep-alive, whatever the request asked.
      EXPECT_FALSE(p.keepAlive);
    }
  }
}

TEST(RequestParserTest, FieldsOfTheRequest) {
  RequestParser p(small());
  // The path is decoded while the query is not, the header name hOST is found as Host, and the
  // value loses its surrounding spaces.
  std::string raw = "PUT /k%2Fv?a=%20 HTTP/1.1\r\nhOST:  example \r\nX-Two: 1\r\nx-two: 2\r\n\r\n";
  EXPECT_EQ(p.Feed(raw), raw.size());
  ASSERT_EQ(p.state(), State::Done);
  const Request& r = p.Req();
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.path, "/k/v");
  EXPECT_EQ(r.query, "a=%20");
  ASSERT_NE(r.headers.find("Host"), r.headers.end());
  EXPECT_EQ(r.headers.find("Host")->second, "example");
  // Both X-Two lines are kept under one name compared without case.
  EXPECT_EQ(r.headers.count("X-TWO"), 2u);
}

TEST(RequestParserTest, PipelinedRequestsOneAfterTheOther) {
  std::string first = "POST /1 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
  std::string second = "GET /2 HTTP/1.1\r\n\r\n";
  std::string raw = first + second;
  RequestParser p(small());
  // Feed stops at the end of the first body and leaves the second request's bytes untouched.
  size_t used = p.Feed(raw);
  EXPECT_EQ(used, first.size());
  ASSERT_EQ(p.state(), State::Done);
  EXPECT_EQ(p.Req().body, "abc");
  // Reset clears Started and the request, so the rest of raw starts afresh.
  p.Reset();
  EXPECT_FALSE(p.Started());
  EXPECT_EQ(p.Feed(std::string_view(raw).substr(used)), second.size());
  ASSERT_EQ(p.state(), State::Done);
  EXPECT_EQ(p.Req().path, "/2");
  EXPECT_EQ(p.Req().body, "");
}

TEST(RequestParserTest, ContinueAndTheEndOfInput) {
  {
    RequestParser p(small());
    // A blank line alone does not count as a start.
    p.Feed("\r\n");
    EXPECT_FALSE(p.Started());
    p.Feed("POST / HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-Continue\r\n\r\n");
    EXPECT_TRUE(p.Started());
    EXPECT_EQ(p.state(), State::Body);
    // ExpectsContinue holds only while the body is awaited.
    EXPECT_TRUE(p.ExpectsContinue());
    p.Feed("ab");
    // End during a body drops the two bytes kept and makes the request Done and Unreadable, with
    // keep-alive off.
    p.End();
    EXPECT_EQ(p.state(), State::Done);
    EXPECT_EQ(p.Req().bodyState, BodyState::Unreadable);
    EXPECT_EQ(p.Req().body, "");
    EXPECT_FALSE(p.KeepAlive());
  }
  {
    RequestParser p(small());
    p.Feed("GET / HTTP/1.1\r\nHost");
    // A head cut inside a header line fails with 400.
    p.End();
    EXPECT_EQ(p.state(), State::Failed);
    EXPECT_EQ(p.ErrorStatus(), 400);
  }
  {
    RequestParser p(small());
    p.End();
    EXPECT_EQ(p.state(), State::Head);  // nothing began: the connection just ends
  }
}

TEST(RequestParserTest, RequestsNoHandlerMaySee) {
  struct Case {
    std::string head;
    int status;
  };
  // Each head is fed with its closing blank line and must parse Done, so the status comes from
  // Unservable alone.
  const std::vector<Case> cases{
      {"GET / HTTP/1.1\r\nHost: example.com\r\n", 0},
      {"GET / HTTP/1.1\r\nHost: example.com:8448\r\n", 0},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:80\r\n", 0},
      {"GET / HTTP/1.1\r\nHost: [::1]:80\r\n", 0},
      {"GET / HTTP/1.1\r\nHost: [v1.x]\r\n", 0},
      {"GET / HTTP/1.1\r\nHost: a%41b\r\n", 0},
      {"GET / HTTP/1.1\r\nHost:\r\n", 0},  // a target without authority
      {"GET / HTTP/1.0\r\n", 0},
      {"GET http://a/x HTTP/1.1\r\nHost: a\r\n", 0},
      {"TRACE / HTTP/1.1\r\nHost: a\r\n", 0},
      {"GET / HTTP/1.1\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n", 400},
      {"GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a b\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a/b\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: u@a\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a:b\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a:1:2\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a%4\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: [::1\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: []\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: [::1]x\r\n", 400},
      {"BREW / HTTP/1.1\r\nHost: a\r\n", 501},
      {"get / HTTP/1.1\r\nHost: a\r\n", 501},
      {"PROPFIND / HTTP/1.1\r\nHost: a\r\n", 501},
      {"CONNECT a:443 HTTP/1.1\r\nHost: a:443\r\n", 501},
      {"BREW / HTTP/1.1\r\n", 400},  // the message is at fault before the method
  };
  for (const auto& c : cases) {
    // Default limits, since these heads are well within them.
    RequestParser p;
    p.Feed(c.head + "\r\n");
    ASSERT_EQ(p.state(), State::Done) << c.head;
    EXPECT_EQ(Unservable(p.Req()), c.status) << c.head;
    // A request that Unservable refuses still leaves the connection open, its framing being sound;
    // HTTP/1.0 heads without keep-alive close regardless.
    EXPECT_TRUE(p.KeepAlive() || c.head.find("HTTP/1.0") != std::string::npos) << c.head;
  }
}

}  // namespace
}  // namespace http
