#include "webapp/app.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "cli/log.h"
#include "http/listener.h"

namespace webapp {

using lattice::Error;
using lattice::Errorf;

App::App(Config config) : config_(std::move(config)) {}
App::~App() = default;

std::unique_ptr<App> NewApp(Config config) { return std::make_unique<App>(std::move(config)); }

Error App::OpenDataDir(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  bool created = fs::create_directories(dir, ec);
  if (ec) return Errorf("data directory %s: %s", dir.c_str(), ec.message().c_str());
  // The database holds account digests: only the owner reads a directory we made.
  if (created) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  auto db = Database::Open((fs::path(dir) / "data.db").string());
  if (!db) return db.error();
  auto accounts = std::make_unique<webapp::Accounts>(**db);
  if (Error err = accounts->Init()) return err;
  dataDir_ = dir;
  db_ = std::move(*db);
  accounts_ = std::move(accounts);
  return {};
}

namespace {

// Whether addr is "host:port" with a host, and "[v6]:port" for an IPv6 host.
bool validAddress(const std::string& addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= addr.size() || colon + 6 < addr.size()) return false;
  if (addr.substr(colon + 1).find_first_not_of("0123456789") != std::string::npos) return false;
  return std::stol(addr.substr(colon + 1)) <= 65535 && addr.substr(0, colon) != "[]";
}

// The answers the server makes itself are JSON too.
void jsonError(int status, http::Response& w) {
  std::string text = status == 500 ? "internal error" : status == 414 ? "request line too long" : std::string(http::StatusText(status));
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  w.status = status;
  w.SetHeader("Content-Type", "application/json");
  w.body = Encode(Object({{"error", text}}));
}

// One request through the router; a body the server did not keep is answered here.
void serveRequest(const Router& router, const http::Request& req, http::Response& res) {
  RequestEvent e(req.method, req.path, req.headers, req.body);
  e.SetCancel(req.cancel);
  // These answers are fixed texts, whose encoding cannot fail.
  if (req.bodyState == http::Request::BodyState::TooLarge) {
    (void)e.Error(413, "request body too large");
  } else if (req.bodyState == http::Request::BodyState::Unreadable) {
    (void)e.Error(400, "bad request");
  } else if (Error err = router.Dispatch(e)) {
    cli::Logf("%s %s: %s", req.method.c_str(), req.path.c_str(), err.Message().c_str());
  }
  res.status = e.Status();
  for (const auto& [k, v] : e.AnswerHeaders()) res.headers.emplace_back(k, v);
  res.body = e.AnswerBody();
}

}  // namespace

Error App::Serve(const ServeOptions& opts) {
  if (!validAddress(opts.http)) return Errorf("serve: bad address %s (want host:port)", opts.http.c_str());
  auto listener = http::Listen(opts.http);
  if (!listener) return Errorf("serve: cannot bind %s: %s", opts.http.c_str(), listener.error().Root().c_str());
  if (Error err = OpenDataDir(opts.dir)) return err.Wrapf("serve: %w");

  Router router;
  ServeEvent event(*this, router);
  bool continued = false;
  Error err = onServe_.Trigger(event, [&](ServeEvent&) {
    continued = true;
    return Error();
  });
  if (err) return err;
  if (!continued) return Errorf("serve: a serve hook did not continue");

  http::Options o;
  o.MaxBodyBytes = config_.maxBodyBytes;
  o.ErrorAnswer = jsonError;
  http::Server srv([&router](const http::Request& req, http::Response& res) { serveRequest(router, req, res); }, o);
  {
    std::lock_guard<std::mutex> lock(serverMu_);
    if (stopRequested_) return {};
    server_ = &srv;
  }
  if (opts.onListening) opts.onListening(listener->Address());
  err = srv.Serve(std::move(*listener));
  Error stopErr;
  {
    // srv outlives every Stop that reached it.
    std::unique_lock<std::mutex> lock(serverMu_);
    server_ = nullptr;
    stopsRunning_.wait(lock, [&] { return stopping_ == 0; });
    stopErr = stopErr_;
  }
  if (err && !err.Is(http::ErrServerClosed())) return err;
  // Requests abandoned at the stop's deadline are told of here; the stop itself was asked for.
  if (stopErr) cli::Logf("%s", stopErr.Message().c_str());
  return {};
}

bool App::Stop() { return Stop(std::chrono::steady_clock::now() + kStopDeadline); }

bool App::Stop(std::chrono::steady_clock::time_point deadline) {
  http::Server* srv = nullptr;
  {
    std::lock_guard<std::mutex> lock(serverMu_);
    stopRequested_ = true;
    if (!server_) return false;
    srv = server_;
    ++stopping_;
  }
  // Without the lock: a second Stop, with an earlier deadline, must reach the server
  // while the first waits.
  Error err = srv->Shutdown(deadline);
  std::lock_guard<std::mutex> lock(serverMu_);
  if (err && !stopErr_) stopErr_ = err;
  if (--stopping_ == 0) stopsRunning_.notify_all();
  return true;
}

}  // namespace webapp
