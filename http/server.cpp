#include "http/server.h"

#include "http/loop.h"

namespace http {

using lattice::Error;

const Error& ErrServerClosed() {
  static const Error e("server closed");
  return e;
}

Server::Server(Handler handler, Options options) : handler_(std::move(handler)), opts_(std::move(options)) {}

Server::~Server() {
  bool serving;
  {
    std::lock_guard lock(mu_);
    serving = started_ && !done_;
  }
  if (serving) (void)Shutdown(std::chrono::steady_clock::time_point::max());
}

Error Server::Serve(Listener listener) {
  std::unique_lock lock(mu_);
  if (started_) lattice::Panicf("http: Serve called twice");
  started_ = true;
  if (stopping_) {
    done_ = true;
    return ErrServerClosed();
  }
  Loop loop(listener.Release(), handler_, opts_);
  loop_ = &loop;
  lock.unlock();
  Error err = loop.Run();
  lock.lock();
  loop_ = nullptr;
  done_ = true;
  cv_.notify_all();
  return err ? err : ErrServerClosed();
}

Error Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  stopping_ = true;
  if (loop_) loop_->Stop();
  if (!started_) return {};
  auto finished = [&] { return done_; };
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    cv_.wait(lock, finished);
  } else if (!cv_.wait_until(lock, deadline, finished)) {
    return lattice::Errorf("shutdown deadline exceeded");
  }
  return {};
}

}  // namespace http
