// kessor: the HTTP service over the gate-level FHE library. Reads its flags, makes the
// service (key generation happens here, before any socket exists), binds its address,
// serves it on a thread of its own and shuts down gracefully on SIGINT or SIGTERM,
// within the shutdown deadline and a moment whatever its clients do. Arguments other
// than flags are refused with the usage (status 2).
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "cli/cli.h"
#include "fhe/server/server.h"
#include "http/http.h"

namespace {

using cli::Logf;

constexpr auto kShutdownDeadline = std::chrono::seconds(10);
constexpr auto kHeaderTimeout = std::chrono::seconds(10);
constexpr auto kBodyTimeout = std::chrono::seconds(30);
constexpr auto kWriteTimeout = std::chrono::seconds(30);

}  // namespace

int main(int argc, char** argv) {
  // Both signals are blocked in every thread (threads inherit the mask) and taken by
  // sigwait on this one alone. After the first, nobody waits any more: a second one
  // stays pending and cannot cut the shutdown short.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writes to a peer that has gone fail with an error; they must not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  cli::FlagSet flags("kessor");
  std::string& addr = flags.String("addr", ":8448", "HTTP server address");
  bool& threshold = flags.Bool("threshold", false, "Enable threshold FHE mode");
  int64_t& parties = flags.Int("parties", 5, "Number of threshold parties");
  std::string& data = flags.String("data", "./data", "Data directory for keys");
  if (auto status = flags.ParseOrReport(argc, argv, std::cerr)) return *status;

  Logf("orvan kessor starting...");
  Logf("  Address: %s", addr.c_str());
  Logf("  Threshold mode: %s", threshold ? "true" : "false");
  if (threshold) Logf("  Parties: %lld", static_cast<long long>(parties));

  fhe::server::Config cfg;
  cfg.Address = addr;
  cfg.ThresholdMode = threshold;
  cfg.NumParties = parties;
  cfg.DataDir = data;
  auto srv = fhe::server::New(cfg);
  if (!srv) cli::Fatalf("Failed to create server: %s", srv.error().Message().c_str());

  http::Options opts;
  opts.HeaderTimeout = kHeaderTimeout;
  opts.BodyTimeout = kBodyTimeout;
  opts.WriteTimeout = kWriteTimeout;
  opts.MaxBodyBytes = (*srv)->MaxBodyBytes();
  // The server's own refusals are read by the same pages as the routes' answers.
  opts.AnswerHeaders = fhe::server::CORSHeaders();
  http::Server server((*srv)->Handler(), opts);

  auto listener = http::Listen(addr);
  if (!listener) {
    Logf("HTTP server error: %s", listener.error().Message().c_str());
    return 1;
  }
  // The address as bound: with port 0 the system chose one, and the user learns it here.
  Logf("kessor listening on %s", listener->Address().c_str());
  std::thread serving([&server, l = std::move(*listener)]() mutable {
    lattice::Error err = server.Serve(std::move(l));
    if (err && !err.Is(http::ErrServerClosed())) {
      Logf("HTTP server error: %s", err.Message().c_str());
      // The entry thread sits in sigwait; end the process from here at once.
      std::_Exit(1);
    }
  });

  int sig = 0;
  sigwait(&signals, &sig);

  Logf("Shutting down kessor...");
  // At the deadline the server closes the connections left and raises the cancel flag
  // of every request still in progress, so the evaluations stop at their next gate and
  // Serve returns: the threads below end within a moment of it.
  lattice::Error err = server.Shutdown(std::chrono::steady_clock::now() + kShutdownDeadline);
  if (err) Logf("Server shutdown error: %s", err.Message().c_str());
  std::fputs("kessor stopped\n", stdout);
  std::fflush(stdout);
  serving.join();
  // Requests abandoned at the deadline are a failure, and the status says so.
  return err ? 1 : 0;
}
