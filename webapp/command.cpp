// The framework's command line: serve and the application's commands.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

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

  // INT and TERM are taken by one thread that stops the server; every other thread,
  // the server's included, inherits the blocked mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([this, set] {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) Stop();
  }).detach();

  ServeOptions opts;
  opts.http = http;
  opts.dir = dir;
  opts.onListening = [](const std::string& addr) { cli::Logf("Server started at http://%s", addr.c_str()); };
  if (Error err = Serve(opts)) {
    cli::Logf("%s", err.Message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace webapp
