// The framework's command line: serve and the application's commands.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "cli/duration.h"
#include "cli/log.h"
#include "webapp/app.h"

namespace webapp {

using lattice::Error;

namespace {

// Parses, and when the command must stop shows the usage: on standard output after
// -h (status 0), on standard error after the error line (status 2).
std::optional<int> parseFlags(cli::FlagSet& fs, const std::vector<std::string>& args, const std::string& usage) {
  cli::ParseResult r = fs.Parse(args);
  if (r.ok()) return std::nullopt;
  if (r.status == cli::ParseStatus::Help) {
    std::cout << usage;
    return 0;
  }
  std::cerr << r.error << "\n" << usage;
  return r.ExitCode();
}

}  // namespace

std::optional<int> ParseCommandArgs(cli::FlagSet& fs, std::vector<std::string> args,
                                    std::vector<std::string>* positional, const std::string& usage) {
  fs.ShowDashes("--");
  // A positional argument may be a negative number ("holder add bob -1").
  fs.NumbersArePositional();
  positional->clear();
  while (true) {
    auto r = parseFlags(fs, args, usage);
    if (r) return r;
    if (fs.NArg() == 0) return std::nullopt;
    std::vector<std::string> rest = fs.Args();
    if (rest.front() == "--") {
      positional->insert(positional->end(), rest.begin() + 1, rest.end());
      return std::nullopt;
    }
    positional->push_back(rest.front());
    args.assign(rest.begin() + 1, rest.end());
  }
}

std::string App::DefaultDataDir() const { return "./" + config_.name + "_data"; }

std::string App::Usage() const {
  const std::string& n = config_.name;
  std::vector<std::pair<std::string, std::string>> lines{
      {"serve [--http ADDR] [--dir DIR] [flags]", "serve HTTP (see " + n + " serve -h)"}};
  for (const auto& c : commands_) lines.insert(lines.end(), c.usage.begin(), c.usage.end());
  size_t width = 0;
  for (const auto& l : lines) width = std::max(width, l.first.size());
  std::string out = "Usage:\n";
  for (const auto& [synopsis, what] : lines) {
    out += "  " + n + " " + synopsis + std::string(width - synopsis.size() + 3, ' ') + what + "\n";
  }
  return out + "\n--http defaults to " + config_.defaultHTTP + ", --dir to " + DefaultDataDir() + ".\n";
}

int App::Start(int argc, char** argv) {
  if (config_.name.empty()) {
    config_.name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "app";
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) {
    std::cerr << Usage();
    return 2;
  }
  const std::string& cmd = args.front();
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (cmd == "-h" || cmd == "--help" || cmd == "-help" || cmd == "help") {
    std::cout << Usage();
    return 0;
  }
  if (cmd == "serve") return runServe(rest);
  for (const auto& c : commands_) {
    if (c.name == cmd) return c.run(rest);
  }
  std::cerr << "unknown command " << cmd << "\n" << Usage();
  return 2;
}

int App::runServe(const std::vector<std::string>& args) {
  cli::FlagSet fs(config_.name + " serve");
  fs.ShowDashes("--");
  std::string& http = fs.String("http", config_.defaultHTTP, "address to serve HTTP on, host:port (port 0 picks a free one)");
  std::string& dir = fs.String("dir", DefaultDataDir(), "data directory, created when absent");
  for (const auto& add : serveFlags_) add(fs);
  if (auto r = parseFlags(fs, args, fs.Usage())) return *r;
  if (fs.NArg() != 0) {
    std::cerr << "unexpected argument " << fs.Arg(0) << "\n" << fs.Usage();
    return 2;
  }
  // Every value is checked before the data directory is touched.
  for (const auto& check : serveChecks_) {
    if (Error err = check()) {
      std::cerr << err.Message() << "\n" << fs.Usage();
      return 2;
    }
  }

  // INT and TERM are taken by two threads, every other thread (the server's included)
  // inheriting the blocked mask. The first signal stops the server, which lets requests
  // in progress finish until its deadline; the thread that took it waits there, so the
  // other one is still waiting for a second, which ends the wait at once.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto signals = std::make_shared<std::atomic<int>>(0);
  auto serving = std::make_shared<std::atomic<bool>>(true);
  for (int i = 0; i < 2; ++i) {
    std::thread([this, set, signals, serving] {
      int sig = 0;
      if (sigwait(&set, &sig) != 0 || !*serving) return;
      if (++*signals == 1) {
        cli::Logf("SIG%s: stopping; requests in progress have %s to finish", sigabbrev_np(sig),
                  cli::FormatDuration(kStopDeadline).c_str());
        (void)Stop();
        return;
      }
      cli::Logf("second signal (SIG%s): stopping at once, abandoning requests in progress", sigabbrev_np(sig));
      // Not yet serving (the serve hook's work cannot be cut short), or done already.
      if (!Stop(std::chrono::steady_clock::now())) std::_Exit(1);
    }).detach();
  }

  ServeOptions opts;
  opts.http = http;
  opts.dir = dir;
  opts.onListening = [](const std::string& addr) { cli::Logf("Server started at http://%s", addr.c_str()); };
  Error err = Serve(opts);
  *serving = false;
  if (err) {
    cli::Logf("%s", err.Message().c_str());
    return 1;
  }
  return *signals > 1 ? 1 : 0;
}

}  // namespace webapp
