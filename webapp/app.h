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
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/flags.h"
#include "http/server.h"
#include "lattice/utils/errors.h"
#include "webapp/database.h"
#include "webapp/holders.h"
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
  // Number of key shares that holders' accounts can claim.
  int holderShares = 5;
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

class App {
 public:
  explicit App(Config config);
  ~App();

  Hook<ServeEvent>& OnServe() { return onServe_; }
  // Lets the application register flags of its own on the serve command; the targets
  // must outlive Start.
  void OnServeFlags(std::function<void(cli::FlagSet&)> add) { serveFlags_.push_back(std::move(add)); }
  Config& Settings() { return config_; }

  // Runs the command line (serve, holder add, holder list, -h) and returns the exit
  // status: 0 on success, 1 when a command failed, 2 for bad usage.
  int Start(int argc, char** argv);

  // Binds the address, opens the data directory, runs the serve hook and serves until
  // Stop (or a failure).
  lattice::Error Serve(const ServeOptions& opts);
  // Ends a Serve in progress, from any thread: requests in progress are finished (for up
  // to ten seconds). A Serve that has not yet begun to take requests ends before it does.
  void Stop();

  // The data directory's database and accounts; set once Serve or a holder command opened them.
  Database* DB() { return db_.get(); }
  Holders* Accounts() { return holders_.get(); }
  const std::string& DataDir() const { return dataDir_; }

 private:
  lattice::Error openDataDir(const std::string& dir);
  std::string usage() const;
  int runServe(const std::vector<std::string>& args);
  int runHolder(const std::vector<std::string>& args);

  Config config_;
  Hook<ServeEvent> onServe_;
  std::vector<std::function<void(cli::FlagSet&)>> serveFlags_;
  std::string dataDir_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<Holders> holders_;

  std::mutex serverMu_;
  http::Server* server_ = nullptr;  // the running HTTP server, under serverMu_
  bool stopRequested_ = false;      // under serverMu_
};

// The application object with the framework's default configuration.
std::unique_ptr<App> NewApp(Config config = {});

}  // namespace webapp
