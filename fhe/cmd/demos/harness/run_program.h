// For tests of the demonstration programs as built: runs an executable with arguments
// and returns what it wrote to standard output and standard error and how it ended.
// With a live marker it also tells whether that text reached standard output while the
// program was still running, i.e. whether the program flushed it when printed; with
// stopAtMarker the program is then ended (SIGKILL), for tests of its first lines only.
// Header only, so it stays out of the harness library that the programs link.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace fhe::demos {

struct ProgramRun {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status; -1 when it ended by a signal
  bool markerSeenLive = false;
};

inline ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                             const std::string& liveMarker = "", bool stopAtMarker = false) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot start " + path);
  }

  // Both pipes are drained together, so a child that fills one never blocks.
  ProgramRun run;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  char buf[4096];
  bool reaped = false;
  int ws = 0;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<size_t>(n));
        if (k == 0 && !liveMarker.empty() && !reaped && !run.markerSeenLive &&
            run.out.find(liveMarker) != std::string::npos) {
          pid_t w = waitpid(pid, &ws, WNOHANG);
          if (w == pid) reaped = true;
          run.markerSeenLive = w == 0;
          if (run.markerSeenLive && stopAtMarker) kill(pid, SIGKILL);
        }
      } else if (n == 0 || errno != EINTR) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
  }
  while (!reaped && waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return run;
}

}  // namespace fhe::demos
