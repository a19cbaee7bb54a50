// RequestParser: one HTTP/1.1 request read from bytes as they arrive, in pieces of any
// size, within limits fixed up front, so that nothing a client sends makes it keep more
// than the limits allow:
//  - the request line up to MaxRequestLineBytes (414 past it);
//  - the header lines up to MaxHeaderBytes together and MaxHeaderCount of them (431
//    past either), refused as soon as the bound is passed, not at the end of the head;
//  - a body of Content-Length bytes or chunked; none when neither header is sent. A
//    body over MaxBodyBytes is never kept: the request gets BodyState::TooLarge, and the
//    body is read on and dropped up to twice the limit, so that a client which sends all
//    of it before reading gets its answer on a connection that stays usable; past that
//    (or announced past that) the rest is left unread and the connection must close.
// Malformed requests fail with 400 (CONNECT with a target other than host:port among
// them), a transfer coding other than chunked with 501 and a version other than 1.0 and
// 1.1 with 505. Any method that is a token is read; Unservable judges it once the request
// is whole. Serves one connection, one request at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/message.h"

namespace http {

struct Limits {
  size_t MaxRequestLineBytes = size_t(8) << 10;
  size_t MaxHeaderBytes = size_t(64) << 10;  // header lines with their line ends
  size_t MaxHeaderCount = 100;
  size_t MaxBodyBytes = size_t(1) << 20;
};

class RequestParser {
 public:
  enum class State { Head, Body, Done, Failed };

  explicit RequestParser(Limits limits = {});

  // Takes from data what belongs to the current request and returns how many bytes that
  // was: all of data, unless the request ended (Done) or failed (Failed) within it, in
  // which case the rest belongs to the next request.
  size_t Feed(std::string_view data);
  // As Feed, but takes nothing past the end of the head, so that the request can be
  // weighed on its head before any of its body is taken.
  size_t FeedHead(std::string_view data);
  // The client sent its last byte. A body cut short leaves the request Done with
  // BodyState::Unreadable; a head cut short fails with 400.
  void End();
  // Ready for the next request on the same connection.
  void Reset();

  State state() const { return state_; }
  // Some byte of the request line has come (blank lines before it do not count).
  bool Started() const { return started_; }
  // The status to answer a failed request with.
  int ErrorStatus() const { return error_; }
  // The head is whole and the client waits for "100 Continue" before sending a body.
  bool ExpectsContinue() const { return state_ == State::Body && expectContinue_; }
  // Body bytes received so far, kept or not.
  uint64_t BodyBytes() const { return received_; }
  // Whether the connection may carry another request after this one's answer.
  bool KeepAlive() const { return keepAlive_; }
  // The request line was read whole, was valid and said HEAD: whatever answers the
  // request, its answer has no content.
  bool HeadRequest() const { return headRequest_; }
  // The request line said HTTP/1.0: a connection kept open must say so in the answer.
  bool Http10() const { return http10_; }
  // The request; its fields are set as they are read, and whole once Done.
  Request& Req() { return req_; }

 private:
  enum class Framing { None, Length, Chunked };
  enum class Chunk { Size, Data, DataEnd, Trailer };

  size_t feedHead(std::string_view data);
  size_t feedBody(std::string_view data);
  size_t feedChunked(std::string_view data);
  // Collects data into line_ up to its first '\n' (taken: the bytes used); TooLong
  // once the line, with its end, would pass limit bytes.
  enum class Line { Partial, Whole, TooLong };
  Line takeLine(std::string_view data, size_t limit, size_t* taken);
  std::string_view line() const;
  bool requestLine(std::string_view line);
  bool headerLine(std::string_view line);
  void headDone();
  void keep(std::string_view bytes);
  void fail(int status);
  void done();

  Limits limits_;
  State state_ = State::Head;
  Request req_;
  std::string line_;  // the line being collected
  bool started_ = false;
  bool sawRequestLine_ = false;
  int blankLines_ = 0;  // before the request line
  bool http10_ = false;
  bool headRequest_ = false;
  size_t headerBytes_ = 0;
  size_t headerCount_ = 0;
  int error_ = 0;
  bool keepAlive_ = true;
  bool expectContinue_ = false;

  Framing framing_ = Framing::None;
  Chunk chunk_ = Chunk::Size;
  uint64_t remaining_ = 0;  // of the body (Length) or of the chunk (Chunked)
  uint64_t received_ = 0;   // body bytes received, kept or not
  bool keeping_ = true;     // body bytes are stored
};

// The status the server answers a whole request with in place of its handler, or 0 to
// hand it over: 400 for an HTTP/1.1 request without Host, or any with two Host lines or
// an invalid one; 501 for a method no handler serves (any but GET, HEAD, POST, PUT,
// DELETE, OPTIONS, PATCH and TRACE: CONNECT too, as no tunnel is ever opened). The
// framing was sound, so the connection goes on.
int Unservable(const Request& r);

}  // namespace http
