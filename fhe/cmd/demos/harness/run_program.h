// For tests of the demonstration programs as built: runs an executable with arguments
// and returns what it wrote to standard output and standard error and how it ended.
// With a live marker it also tells whether that text reached standard output while the
// program was still running, i.e. whether the program flushed it when printed; with
// stopAtMarker the program is then ended (SIGKILL), for tests of its first lines only.
// Header only, so it stays out of the harness library that the programs link.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "cli/testing/child_process.h"

namespace fhe::demos {

struct ProgramRun {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status; -1 when it ended by a signal
  bool markerSeenLive = false;
  // How much of out had arrived when the marker was first seen (npos: never). A
  // program that flushes only at exit delivers its later lines in the same read.
  size_t outAtMarker = std::string::npos;
};

inline ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                             const std::string& liveMarker = "", bool stopAtMarker = false) {
  using cli::testing::kNoTimeLimit;
  using cli::testing::Stream;
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  cli::testing::ChildProcess child(std::move(argv));
  ProgramRun run;
  if (!liveMarker.empty() && child.WaitFor(Stream::kOut, liveMarker, kNoTimeLimit)) {
    run.markerSeenLive = child.Running();
    run.outAtMarker = child.ArrivedWith(Stream::kOut, liveMarker);
    if (run.markerSeenLive && stopAtMarker) child.Signal(SIGKILL);
  }
  run.status = child.Wait(kNoTimeLimit);
  run.out = child.Out();
  run.err = child.Err();
  return run;
}

}  // namespace fhe::demos
