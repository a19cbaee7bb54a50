// Dated log lines: "YYYY/MM/DD HH:MM:SS " in local time, then the message, one line
// per call. A Logger writes each line with one write under a mutex and flushes it, so
// lines of concurrent threads never interleave and a reader sees each one at once.
#pragma once

#include <chrono>
#include <cstdlib>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "lattice/utils/errors.h"

namespace cli {

// The prefix of a log line written at t, local time: "2026/12/16 12:48:32 ".
std::string LogPrefix(std::chrono::system_clock::time_point t);

class Logger {
 public:
  // The stream must outlive the logger.
  explicit Logger(std::ostream& out);

  // Writes the prefix, the message and a line break (none is added when the message
  // already ends with one).
  void Print(std::string_view message);
  // The format is a parameter here, not a literal the compiler could check.
  template <typename... Args>
  void Printf(const char* format, Args&&... args) {
    Print(lattice::sprintfUnchecked(format, std::forward<Args>(args)...));
  }
  // Printf, then ends the process with status 1.
  template <typename... Args>
  [[noreturn]] void Fatalf(const char* format, Args&&... args) {
    Print(lattice::sprintfUnchecked(format, std::forward<Args>(args)...));
    std::exit(1);
  }

 private:
  std::ostream& out_;
  std::mutex mu_;
};

// The process's logger on standard error.
Logger& StdLog();

template <typename... Args>
void Logf(const char* format, Args&&... args) {
  StdLog().Printf(format, std::forward<Args>(args)...);
}
template <typename... Args>
[[noreturn]] void Fatalf(const char* format, Args&&... args) {
  StdLog().Fatalf(format, std::forward<Args>(args)...);
}

}  // namespace cli
