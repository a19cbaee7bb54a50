// The application object: hooks, the serve command and the framework's storage.
//
// Serving runs in this order: the HTTP address is bound first, so that an address held by
// another process fails the command at once, before any start-up work; then the data
// directory and its database are opened (created on first use); then the serve hook's
// handlers run one after another, each continuing the chain by calling the event's Next;
// only when the whole chain has continued does the server take requests (connections made
// meanwhile wait in the listening socket's backlog). So every handler's work is done
// before the first request is read.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/flags.h"
#include "http/server.h"
#include "lattice/utils/errors.h"
#include "webapp/accounts.h"
#include "webapp/database.h"
#include "webapp/router.h"

namespace webapp {

class App;

// An event passed along a hook's chain of handlers.
class Event {
 public:
  // Runs the rest of the chain and returns its result.
  lattice::Error Next() { return next_ ? next_() : lattice::Error(); }

 private:
  template <typename E>
  friend class Hook;
  std::function<lattice::Error()> next_;
};

template <typename E>
class Hook {
 public:
  using Handler = std::function<lattice::Error(E&)>;
  void BindFunc(Handler h) { handlers_.push_back(std::move(h)); }

  // Runs the handlers in binding order, then last, each reached through Next.
  lattice::Error Trigger(E& e, Handler last) const {
    std::function<lattice::Error(size_t)> run = [&](size_t i) -> lattice::Error {
      e.next_ = [&run, i] { return run(i + 1); };
      if (i < handlers_.size()) return handlers_[i](e);
      e.next_ = nullptr;
      return last ? last(e) : lattice::Error();
    };
    return run(0);
  }

 private:
  std::vector<Handler> handlers_;
};

// What the serve hook's handlers receive: the application and the router they add routes to.
class ServeEvent : public Event {
 public:
  ServeEvent(App& a, Router& r) : app(a), router(r) {}
  App& app;
  Router& router;
};

struct Config {
  // The program name in usage texts and the default data directory ("./<name>_data");
  // Start takes it from argv[0] when empty.
  std::string name;
  std::string defaultHTTP = "127.0.0.1:8090";
  // Largest request body the server keeps; routes may bound theirs lower. A serve hook
  // may change it: it takes effect when serving begins.
  size_t maxBodyBytes = size_t(1) << 20;
};

struct ServeOptions {
  std::string http;  // host:port; port 0 picks a free one
  std::string dir;
  // Called once the serve hook has continued, just before requests are read, with the
  // address bound (its port resolved).
  std::function<void(const std::string&)> onListening;
};

// A command of the application beside serve, run as "<name> <command> ARGS...".
struct Command {
  std::string name;
  // Its lines in the program's usage text: a synopsis (after the program's name) and
  // what it does.
  std::vector<std::pair<std::string, std::string>> usage;
  // Runs with the arguments after the command's name; returns the exit status (0 done,
  // 1 failed, 2 bad usage).
  std::function<int(const std::vector<std::string>& args)> run;
};

class App {
 public:
  explicit App(Config config);
  ~App();

  Hook<ServeEvent>& OnServe() { return onServe_; }
  // Lets the application register flags of its own on the serve command; the targets
  // must outlive Start. check, when given, runs once the flags are read and before
  // anything is bound or opened: its error ends the command as a bad flag does (the
  // error, the usage, status 2).
  void OnServeFlags(std::function<void(cli::FlagSet&)> add, std::function<lattice::Error()> check = nullptr) {
    serveFlags_.push_back(std::move(add));
    if (check) serveChecks_.push_back(std::move(check));
  }
  Config& Settings() { return config_; }
  // Adds a command; its usage lines follow serve's in the program's usage text.
  void AddCommand(Command c) { commands_.push_back(std::move(c)); }

  // Runs the command line (serve, the added commands, -h) and returns the exit status:
  // 0 on success, 1 when a command failed, 2 for bad usage.
  int Start(int argc, char** argv);
  // The program's usage text.
  std::string Usage() const;
  // "./<name>_data".
  std::string DefaultDataDir() const;

  // Binds the address, opens the data directory, runs the serve hook and serves until
  // Stop (or a failure).
  lattice::Error Serve(const ServeOptions& opts);
  // Ends a Serve in progress, from any thread: requests in progress are finished until
  // the deadline (kStopDeadline from now without one); at the deadline the requests left
  // are cancelled, their connections closed, and Serve logs how many were abandoned. A
  // second call with an earlier deadline ends the wait then. Returns once Serve has
  // stopped serving; false when it was not serving (a Serve that has not yet begun to
  // take requests ends before it does).
  bool Stop();
  bool Stop(std::chrono::steady_clock::time_point deadline);
  static constexpr std::chrono::seconds kStopDeadline{10};

  // Opens the data directory (made, for its owner alone, when absent), its database and
  // the accounts; Serve does this itself, a command that needs them calls it.
  lattice::Error OpenDataDir(const std::string& dir);
  // The data directory's database and accounts, once opened.
  Database* DB() { return db_.get(); }
  webapp::Accounts* Accounts() { return accounts_.get(); }
  const std::string& DataDir() const { return dataDir_; }

 private:
  int runServe(const std::vector<std::string>& args);

  Config config_;
  Hook<ServeEvent> onServe_;
  std::vector<std::function<void(cli::FlagSet&)>> serveFlags_;
  std::vector<std::function<lattice::Error()>> serveChecks_;
  std::vector<Command> commands_;
  std::string dataDir_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<webapp::Accounts> accounts_;

  std::mutex serverMu_;
  std::condition_variable stopsRunning_;
  http::Server* server_ = nullptr;  // the running HTTP server, under serverMu_
  bool stopRequested_ = false;      // under serverMu_
  int stopping_ = 0;                // Stop calls in the server's Shutdown, under serverMu_
  lattice::Error stopErr_;          // the first Shutdown's error, under serverMu_
};

// The application object with the framework's default configuration.
std::unique_ptr<App> NewApp(Config config = {});

// Parses a command's arguments, flags (shown as "--name", as the usage texts write them)
// before, between or after positional ones, which go to *positional ("--" ends the
// flags). When the command must stop, returns its status after showing usage: on
// standard output after -h (0), on standard error after the error line (2).
std::optional<int> ParseCommandArgs(cli::FlagSet& fs, std::vector<std::string> args,
                                    std::vector<std::string>* positional, const std::string& usage);

}  // namespace webapp
