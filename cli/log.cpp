/*
 * Builds each log line from a local-time prefix and the message; StdLog makes the standard-error
 * logger on first use.
 */
#include "cli/log.h"

#include <ctime>
#include <iostream>

namespace cli {

std::string LogPrefix(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

Logger::Logger(std::ostream& out) : out_(out) {}

void Logger::Print(std::string_view message) {
  std::string line = LogPrefix(std::chrono::system_clock::now());
  line += message;
  if (line.back() != '\n') line += '\n';
  // The line is built before the lock, so only the write and the flush are serialized.
  std::lock_guard lock(mu_);
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
}

Logger& StdLog() {
  static Logger logger(std::cerr);
  return logger;
}

}  // namespace cli
