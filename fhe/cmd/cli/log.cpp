/*
 * Formats printf-style messages and writes each one as a single line behind a local date-and-time
 * prefix. Writes happen under a mutex, so lines from different threads do not interleave. Fatalf
 * writes its line, then exits with status 1. The free Logf and Fatalf use one process-wide logger
 * on standard error.
 */
#include "fhe/cmd/cli/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <vector>

namespace fhe::cli {

namespace {

// A va_list can be read only once. The length is therefore measured on a copy first, then the text
// is formatted into a buffer one byte larger, for the terminator. A failed or empty format gives
// an empty string.
std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace

std::string LogPrefix(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  // The reentrant localtime_r fills a local tm, so concurrent calls share no static buffer.
  localtime_r(&secs, &local);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

Logger::Logger(std::ostream& out) : out_(out) {}

void Logger::Print(std::string_view message) {
  std::string line = LogPrefix(std::chrono::system_clock::now());
  line += message;
  // A newline is added only when the message lacks one, so "done" and "done\n" print the same
  // line.
  if (line.back() != '\n') line += '\n';
  // The line is built before the lock is taken, so only the write and the flush are serialized.
  std::lock_guard lock(mu_);
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
}

void Logger::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string msg = vformat(format, args);
  va_end(args);
  Print(msg);
}

void Logger::Fatalf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string msg = vformat(format, args);
  va_end(args);
  Print(msg);
  std::exit(1);
}

Logger& StdLog() {
  static Logger logger(std::cerr);
  return logger;
}

void Logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string msg = vformat(format, args);
  va_end(args);
  StdLog().Print(msg);
}

void Fatalf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string msg = vformat(format, args);
  va_end(args);
  StdLog().Print(msg);
  std::exit(1);
}

}  // namespace fhe::cli
