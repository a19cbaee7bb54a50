// The framework's command line: serve, holder add, holder list.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "cli/log.h"
#include "webapp/app.h"

namespace webapp {

using lattice::Error;

namespace {

std::string defaultDir(const std::string& name) { return "./" + name + "_data"; }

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

// Splits args into positional arguments and flags parsed by fs, so flags may stand
// before, between or after the positional ones.
std::optional<int> parseMixed(cli::FlagSet& fs, std::vector<std::string> args, std::vector<std::string>* positional,
                              const std::string& usage) {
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

}  // namespace

std::string App::usage() const {
  const std::string& n = config_.name;
  return "Usage:\n"
         "  " + n + " serve [--http ADDR] [--dir DIR] [flags]   serve HTTP (see " + n + " serve -h)\n"
         "  " + n + " holder add NAME SHARE [--dir DIR]        create a key holder; prints its token once\n"
         "  " + n + " holder list [--dir DIR]                  list key holders and their shares\n"
         "\n"
         "--http defaults to " + config_.defaultHTTP + ", --dir to " + defaultDir(n) + ".\n";
}

int App::Start(int argc, char** argv) {
  if (config_.name.empty()) {
    config_.name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "app";
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) {
    std::cerr << usage();
    return 2;
  }
  const std::string& cmd = args.front();
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (cmd == "-h" || cmd == "--help" || cmd == "-help" || cmd == "help") {
    std::cout << usage();
    return 0;
  }
  if (cmd == "serve") return runServe(rest);
  if (cmd == "holder") return runHolder(rest);
  std::cerr << "unknown command " << cmd << "\n" << usage();
  return 2;
}

int App::runServe(const std::vector<std::string>& args) {
  cli::FlagSet fs(config_.name + " serve");
  std::string& http = fs.String("http", config_.defaultHTTP, "address to serve HTTP on, host:port (port 0 picks a free one)");
  std::string& dir = fs.String("dir", defaultDir(config_.name), "data directory, created when absent");
  for (const auto& add : serveFlags_) add(fs);
  if (auto r = parseFlags(fs, args, fs.Usage())) return *r;
  if (fs.NArg() != 0) {
    std::cerr << "unexpected argument " << fs.Arg(0) << "\n" << fs.Usage();
    return 2;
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

int App::runHolder(const std::vector<std::string>& args) {
  if (args.empty() || (args.front() != "add" && args.front() != "list")) {
    if (!args.empty() && (args.front() == "-h" || args.front() == "--help" || args.front() == "-help")) {
      std::cout << usage();
      return 0;
    }
    std::cerr << usage();
    return 2;
  }
  bool add = args.front() == "add";
  cli::FlagSet fs(config_.name + " holder " + args.front());
  std::string& dir = fs.String("dir", defaultDir(config_.name), "data directory, created when absent");
  std::vector<std::string> positional;
  if (auto r = parseMixed(fs, std::vector<std::string>(args.begin() + 1, args.end()), &positional, usage())) return *r;
  if (positional.size() != (add ? 2u : 0u)) {
    std::cerr << usage();
    return 2;
  }
  int64_t share = 0;
  if (add) {
    const std::string& s = positional[1];
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) {
      std::cerr << "share must be a number in 0.." << config_.holderShares - 1 << "\n";
      return 2;
    }
    share = std::stoll(s);
  }
  if (Error err = openDataDir(dir)) {
    std::cerr << err.Message() << "\n";
    return 1;
  }
  if (add) {
    auto token = holders_->Add(positional[0], share);
    if (!token) {
      std::cerr << token.error().Message() << "\n";
      return 1;
    }
    std::cout << "holder " << positional[0] << " holds share " << share
              << "; its bearer token follows and is shown only now:\n"
              << *token << "\n";
    return 0;
  }
  auto list = holders_->List();
  if (!list) {
    std::cerr << list.error().Message() << "\n";
    return 1;
  }
  std::cout << "name\tshare\tcreated_at\n";
  for (const auto& h : *list) std::cout << h.name << "\t" << h.share << "\t" << h.createdAt << "\n";
  return 0;
}

}  // namespace webapp
