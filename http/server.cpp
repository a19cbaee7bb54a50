/*
 * Wraps the handler so that requests no handler may see get the error answer, and runs one Loop
 * for the single Serve call. Serve and Shutdown share started_, stopping_, done_ and abandoned_
 * under mu_; Shutdown asks the loop to stop, then waits on cv_ until Serve sets done_.
 */
#include "http/server.h"

#include "http/loop.h"

namespace http {

using lattice::Error;

const Error& ErrServerClosed() {
  static const Error e("server closed");
  return e;
}

namespace {

// The handler behind the answers the server gives in its place.
Handler guarded(Handler handler, const Options& opts) {
  return [handler = std::move(handler), opts](const Request& r, Response& w) {
    // A nonzero status from Unservable means the handler never runs.
    if (int status = Unservable(r)) return opts.FillErrorAnswer(status, w);
    handler(r, w);
  };
}

}  // namespace

void Options::FillErrorAnswer(int status, Response& w) const {
  if (ErrorAnswer) return ErrorAnswer(status, w);
  WriteError(w, status, status == 500 ? std::string_view("internal error") : StatusText(status));
}

Server::Server(Handler handler, Options options)
    : handler_(guarded(std::move(handler), options)), opts_(std::move(options)) {}

Server::~Server() {
  bool serving;
  {
    std::lock_guard lock(mu_);
    serving = started_ && !done_;
  }
  // The max deadline makes the destructor wait for every request.
  if (serving) (void)Shutdown(std::chrono::steady_clock::time_point::max());
  loop_.reset();
}

Error Server::Serve(Listener listener) {
  std::unique_lock lock(mu_);
  if (started_) lattice::Panicf("http: Serve called twice");
  started_ = true;
  // Shutdown came first, so no loop is made.
  if (stopping_) {
    done_ = true;
    return ErrServerClosed();
  }
  loop_ = std::make_unique<Loop>(listener.Release(), handler_, opts_);
  Loop* loop = loop_.get();
  // Unlocked while the loop runs, so that Shutdown can take mu_ and call Stop.
  lock.unlock();
  Error err = loop->Run();
  lock.lock();
  abandoned_ = loop->Abandoned();
  done_ = true;
  cv_.notify_all();
  return err ? err : ErrServerClosed();
}

Error Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  stopping_ = true;
  if (loop_ && !done_) loop_->Stop(deadline);
  // Before Serve there is nothing to wait for; Serve sees stopping_.
  if (!started_) return {};
  // The loop itself ends at the deadline.
  cv_.wait(lock, [&] { return done_; });
  if (abandoned_ > 0) return lattice::Errorf("shutdown deadline passed: %zu requests abandoned", abandoned_);
  return {};
}

}  // namespace http
