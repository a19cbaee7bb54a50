// For tests of the programs as built: one program started as a child process, its
// standard output and error read as they come by a thread each, so a child that fills
// one pipe never blocks, and its end collected by a third. The tests wait for a text or
// a pattern in either stream, signal the child and take its exit status.
// Header only, for test executables: no program links it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace cli::testing {

// A time limit that never passes: the test's own time-out is the bound.
inline constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::milliseconds::max();

enum class Stream { kOut = 0, kErr = 1 };

class ChildProcess {
 public:
  // Starts argv[0] with argv, in this process's environment with extraEnv ("NAME=value")
  // added. Both lists are laid out before the child is made: in it, only exec runs.
  explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnv = {})
      : argv_(std::move(argv)), env_(std::move(extraEnv)) {
    if (argv_.empty()) throw std::invalid_argument("ChildProcess: no program");
    std::vector<char*> args, envp;
    for (auto& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Close-on-exec, so that no other child started meanwhile holds a write end open;
    // the copies made onto 1 and 2 stay open in this child.
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
      ::close(out[0]);
      ::close(err[0]);
      throw std::runtime_error("cannot start " + argv_[0] + ": " + std::strerror(rc));
    }
    readers_[0] = std::thread([this, fd = out[0]] { drain(fd, Stream::kOut); });
    readers_[1] = std::thread([this, fd = err[0]] { drain(fd, Stream::kErr); });
    reaper_ = std::thread([this] { reap(); });
  }

  // A child still running is killed (SIGKILL); its end and the rest of its output are
  // collected either way.
  ~ChildProcess() {
    Signal(SIGKILL);
    reaper_.join();
    for (auto& t : readers_) t.join();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // Sends sig, unless the child has ended (then there is no process of that id to reach).
  void Signal(int sig) {
    std::lock_guard lock(mu_);
    if (!ended_) ::kill(pid_, sig);
  }

  // Whether the child has not yet exited or been ended by a signal.
  bool Running() {
    std::lock_guard lock(mu_);
    if (ended_) return false;
    siginfo_t info{};
    if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
  }

  // Waits up to timeout for the child to end and its output to be read to the end.
  // Returns its exit status; -1 when a signal ended it, or after the time-out (the
  // child then goes on running).
  int Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!waitFor(lock, timeout, [&] { return ended_ && closed_ == 2; })) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  // Wait, and a child still running after the time-out is killed and waited for.
  int WaitOrKill(std::chrono::milliseconds timeout) {
    int status = Wait(timeout);
    if (Running()) {
      Signal(SIGKILL);
      status = Wait(kNoTimeLimit);
    }
    return status;
  }
  // Sends sig, then WaitOrKill(timeout).
  int Stop(int sig, std::chrono::milliseconds timeout) {
    Signal(sig);
    return WaitOrKill(timeout);
  }

  // What the stream has brought so far.
  std::string Text(Stream s) {
    std::lock_guard lock(mu_);
    return text_[index(s)];
  }
  std::string Out() { return Text(Stream::kOut); }
  std::string Err() { return Text(Stream::kErr); }

  // Waits until the stream holds text; false after the time-out, or once both streams
  // have closed without it.
  bool WaitFor(Stream s, const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    const std::string& got = text_[index(s)];
    waitFor(lock, timeout, [&] { return got.find(text) != std::string::npos || closed_ == 2; });
    return got.find(text) != std::string::npos;
  }
  // Waits until the stream holds a match of re; returns the match's first group, empty
  // after the time-out or once both streams have closed without one.
  std::string WaitForMatch(Stream s, const std::regex& re, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    const std::string& got = text_[index(s)];
    std::smatch m;
    waitFor(lock, timeout, [&] { return std::regex_search(got, m, re) || closed_ == 2; });
    return std::regex_search(got, m, re) && m.size() > 1 ? m[1].str() : std::string();
  }

  // How much of the stream had come when text first stood in it whole: its length
  // after the read that completed text (npos: text is not there). A program that holds
  // its lines back until it exits delivers text and the lines after it in one read.
  size_t ArrivedWith(Stream s, const std::string& text) {
    std::lock_guard lock(mu_);
    size_t at = text_[index(s)].find(text);
    if (at == std::string::npos) return std::string::npos;
    const auto& reads = reads_[index(s)];
    return *std::lower_bound(reads.begin(), reads.end(), at + text.size());
  }

 private:
  static int index(Stream s) { return static_cast<int>(s); }

  template <typename Pred>
  bool waitFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout, Pred pred) {
    if (timeout == kNoTimeLimit) {
      cv_.wait(lock, pred);
      return true;
    }
    return cv_.wait_for(lock, timeout, pred);
  }

  void drain(int fd, Stream s) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(mu_);
      text_[index(s)].append(buf, static_cast<size_t>(n));
      reads_[index(s)].push_back(text_[index(s)].size());
      cv_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mu_);
    ++closed_;
    cv_.notify_all();
  }

  // Waits for the end without taking it, so the id stays the child's while Signal may
  // still use it; the end is then taken under the lock that Signal holds.
  void reap() {
    siginfo_t info{};
    while (::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu_);
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
    cv_.notify_all();
  }

  std::vector<std::string> argv_, env_;
  pid_t pid_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_[2];
  std::vector<size_t> reads_[2];  // each stream's length after each read
  int closed_ = 0;
  bool ended_ = false;
  int status_ = 0;
  std::thread readers_[2];
  std::thread reaper_;
};

// What a program run to its end wrote, and its exit status (-1: ended by a signal).
struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs argv to its end, killing it after timeout.
inline Ran RunToEnd(std::vector<std::string> argv, std::vector<std::string> extraEnv = {},
                    std::chrono::milliseconds timeout = kNoTimeLimit) {
  ChildProcess child(std::move(argv), std::move(extraEnv));
  int status = child.WaitOrKill(timeout);
  return {status, child.Out(), child.Err()};
}

}  // namespace cli::testing
