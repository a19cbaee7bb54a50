/*
 * Turns a "host:port" text into a listening TCP socket held by a Listener. SplitHostPort parses
 * the text and checks the port. Listen resolves the host with getaddrinfo and tries each result in
 * turn until one binds and listens, then reads back the bound address so that port 0 shows the
 * port the system picked. A Listener owns its descriptor: a move leaves the source at -1 and port
 * 0, the destructor closes what it still holds, and Release gives the descriptor up without
 * closing it.
 */
#include "http/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace http {

using lattice::Error;
using lattice::Errorf;

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(std::exchange(other.port_, 0)), address_(std::move(other.address_)) {}

// The self-check keeps a self-move from closing the socket it would then keep; otherwise the old
// socket is closed before the other's is taken.
Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    port_ = std::exchange(other.port_, 0);
    address_ = std::move(other.address_);
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

int Listener::Release() { return std::exchange(fd_, -1); }

lattice::Result<std::pair<std::string, int>> SplitHostPort(const std::string& address) {
  // Splits at the last colon, so in "[::1]:80" the host is "[::1]" and the port is "80".
  auto colon = address.rfind(':');
  if (colon == std::string::npos) {
    return lattice::Unexpected(Errorf("address %s: missing port in address", address.c_str()));
  }
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "0.0.0.0";
  int p = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  // The whole port text must parse: ":80x" stops early and ":http" parses nothing, so both are
  // invalid; ":65536" and ":-1" parse but are out of range.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p < 0 || p > 65535) {
    return lattice::Unexpected(Errorf("address %s: invalid port", address.c_str()));
  }
  return std::make_pair(host, p);
}

namespace {

// The socket bound to ai and listening, or -errno.
int bindAndListen(const addrinfo* ai) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return -errno;
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  // If either call fails, errno is saved before close, which could change it.
  if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    return -e;
  }
  return fd;
}

}  // namespace

lattice::Result<Listener> Listen(const std::string& address) {
  auto hp = SplitHostPort(address);
  if (!hp) return lattice::Unexpected(hp.error().Wrapf("listen tcp: %w"));
  const auto& [host, port] = *hp;
  auto fail = [&](const char* reason) { return lattice::Unexpected(Error(reason).Wrapf("listen tcp %s: %w", address.c_str())); };

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With AI_NUMERICSERV the service text is taken only as a number and never looked up by name.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) return fail(gai_strerror(rc));

  // Starts at -EADDRNOTAVAIL so that an empty result list still yields a reason. Each failed try
  // overwrites it, so the last address's reason is the one reported.
  int fd = -EADDRNOTAVAIL;
  for (const addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) fd = bindAndListen(ai);
  ::freeaddrinfo(found);
  if (fd < 0) return fail(std::strerror(-fd));

  Listener l;
  l.fd_ = fd;
  sockaddr_storage a{};
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  char text[INET6_ADDRSTRLEN] = {};
  // An IPv6 address gets brackets, so the port's colon stays unambiguous.
  if (a.ss_family == AF_INET6) {
    auto* in = reinterpret_cast<sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof(text));
    l.port_ = ntohs(in->sin6_port);
    l.address_ = lattice::Sprintf("[%s]:%d", text, l.port_);
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    l.port_ = ntohs(in->sin_port);
    l.address_ = lattice::Sprintf("%s:%d", text, l.port_);
  }
  return l;
}

}  // namespace http
