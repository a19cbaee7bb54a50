#include "webapp/app.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include <httplib.h>

#include "cli/log.h"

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

// Splits "host:port" at the last colon; "[v6]:port" keeps the address without brackets.
bool splitAddress(const std::string& addr, std::string* host, int* port) {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos || colon + 1 >= addr.size()) return false;
  std::string h = addr.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty()) return false;
  long p = 0;
  for (char c : addr.substr(colon + 1)) {
    if (c < '0' || c > '9') return false;
    p = p * 10 + (c - '0');
    if (p > 65535) return false;
  }
  *host = h;
  *port = int(p);
  return true;
}

}  // namespace

Error App::Serve(const ServeOptions& opts) {
  std::string host;
  int port = 0;
  if (!splitAddress(opts.http, &host, &port)) return Errorf("serve: bad address %s (want host:port)", opts.http.c_str());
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

  httplib::Server srv;
  srv.set_payload_max_length(config_.maxBodyBytes);
  auto handle = [this, &router](const httplib::Request& req, httplib::Response& res) {
    Headers headers;
    for (const auto& [k, v] : req.headers) headers.emplace(k, v);
    RequestEvent e(req.method, req.path, std::move(headers), req.body);
    if (Error err = router.Dispatch(e)) {
      cli::Logf("%s %s: %s", req.method.c_str(), req.path.c_str(), err.Message().c_str());
    }
    res.status = e.Status();
    for (const auto& [k, v] : e.AnswerHeaders()) res.set_header(k.c_str(), v);
    res.body = e.AnswerBody();
  };
  srv.Get(".*", handle);
  srv.Post(".*", handle);
  srv.Put(".*", handle);
  srv.Patch(".*", handle);
  srv.Delete(".*", handle);
  srv.Options(".*", handle);
  // Answers the server gives by itself (oversized body, malformed request) are JSON too.
  httplib::Server::HandlerWithResponse onError = [](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    std::string text = res.status == 413   ? "request body too large"
                       : res.status == 404 ? "not found"
                       : res.status == 414 ? "request line too long"
                       : res.status >= 500 ? "internal error"
                                           : "bad request";
    res.set_content(Encode(Object({{"error", text}})), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  };
  srv.set_error_handler(onError);

  int bound = port;
  if (port == 0) {
    bound = srv.bind_to_any_port(host);
    if (bound < 0) return Errorf("serve: cannot bind %s", opts.http.c_str());
  } else if (!srv.bind_to_port(host, port)) {
    return Errorf("serve: cannot bind %s", opts.http.c_str());
  }
  {
    std::lock_guard<std::mutex> lock(serverMu_);
    if (stopRequested_) return {};
    server_ = &srv;
  }
  std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::string addr = shown + ":" + std::to_string(bound);
  if (opts.onListening) opts.onListening(addr);
  bool ok = srv.listen_after_bind();
  {
    std::lock_guard<std::mutex> lock(serverMu_);
    server_ = nullptr;
  }
  if (!ok && !stopRequested_) return Errorf("serve: listening on %s failed", addr.c_str());
  return {};
}

void App::Stop() {
  std::lock_guard<std::mutex> lock(serverMu_);
  stopRequested_ = true;
  if (!server_) return;
  auto* srv = static_cast<httplib::Server*>(server_);
  // A stop before the listening loop has begun would be lost: wait for it (briefly).
  for (int i = 0; i < 1000 && !srv->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  srv->stop();
}

}  // namespace webapp
