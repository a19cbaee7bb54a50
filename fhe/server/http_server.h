// HTTPServer: serves a Handler over HTTP/1.1 with the bounds that keep one client, or a
// few, from stopping or exhausting the service:
//  - a body limit: the handler sees BodyState::TooLarge for larger bodies, which are
//    never kept: read and dropped up to twice the limit (so the client reads its
//    answer), beyond that left unread with the connection closed after the answer;
//  - the library's request-line and header limits (8 KiB each);
//  - read and write time-outs measured per phase of a connection, not per system call:
//    from the first byte of a request (the accept, for the first) until the whole
//    request is read, and
//    from the end of the handler until the answer is written; the handler itself has
//    no deadline;
//  - a fixed number of connection workers and a bounded queue of accepted connections;
//    past it the accept loop waits, so the kernel's backlog holds the rest.
// Shutdown stops accepting, closes idle keep-alive connections, lets requests in
// progress finish and waits for them until a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "fhe/server/http.h"
#include "lattice/utils/errors.h"

namespace fhe::server {

using lattice::Error;

struct HTTPOptions {
  std::chrono::milliseconds ReadTimeout{30000};
  std::chrono::milliseconds WriteTimeout{30000};
  size_t MaxBodyBytes = size_t(1) << 20;
  size_t Workers = 16;    // connections served at once
  size_t MaxQueued = 64;  // accepted connections waiting for a worker
};

// What Serve returns after Shutdown: "server closed".
const Error& ErrServerClosed();

class HTTPServer {
 public:
  HTTPServer(Handler handler, HTTPOptions options);
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;
  // Shuts down without a deadline if still serving.
  ~HTTPServer();

  // Binds "host:port" (an empty host is every interface; port 0 picks a free port).
  Error Listen(const std::string& address);
  // The bound port, 0 before Listen.
  int Port() const;
  // Accepts and serves until Shutdown, then returns ErrServerClosed; any other end
  // returns its error. Called once, after Listen.
  Error Serve();
  Error ListenAndServe(const std::string& address);

  // Stops accepting, closes idle connections and waits for requests in progress (and
  // connections already accepted) until the deadline; returns an error when the
  // deadline passes first. Serve returns once the last worker is done.
  Error Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Splits "host:port" into its parts; an empty host becomes "0.0.0.0" and brackets
// around an IPv6 host are dropped.
lattice::Result<std::pair<std::string, int>> SplitHostPort(const std::string& address);

}  // namespace fhe::server
