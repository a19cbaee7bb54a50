// Listener: a TCP socket bound to one address and listening, held by one process alone.
// SO_REUSEADDR lets a restarted service take its address while old connections linger
// in TIME_WAIT, but no port is shared: a second listener on an address that one holds
// fails with the system's reason ("Address already in use"), and so does a race between
// two that bound at once, when the second starts listening.
#pragma once

#include <string>
#include <utility>

#include "lattice/utils/errors.h"

namespace http {

class Listener {
 public:
  Listener() = default;
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // The bound port (0 for an empty Listener).
  int Port() const { return port_; }
  // "host:port" as bound, the port resolved ("[::1]:8448" for an IPv6 host).
  const std::string& Address() const { return address_; }
  // Hands the socket over to the caller, who closes it.
  int Release();

 private:
  friend lattice::Result<Listener> Listen(const std::string& address);
  int fd_ = -1;
  int port_ = 0;
  std::string address_;
};

// Binds "host:port" and listens (an empty host is every interface; port 0 picks a free
// port). Errors read "listen tcp <address>: <reason>"; their Root is the reason alone.
lattice::Result<Listener> Listen(const std::string& address);

// Splits "host:port" into its parts; an empty host becomes "0.0.0.0" and brackets
// around an IPv6 host are dropped.
lattice::Result<std::pair<std::string, int>> SplitHostPort(const std::string& address);

}  // namespace http
