// The compact text of a duration, largest unit first with trailing zeros of the
// fraction dropped: "1.874s", "312.5ms", "2m3.5s", "1h0m0s", "850µs", "42ns", "0s".
// Below one second the unit is the largest one that keeps the integer part non-zero.
#pragma once

#include <chrono>
#include <string>

namespace cli {

std::string FormatDuration(std::chrono::nanoseconds d);

template <typename Rep, typename Period>
std::string FormatDuration(std::chrono::duration<Rep, Period> d) {
  return FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

// The time since start on the monotonic clock, as FormatDuration writes it.
inline std::string Since(std::chrono::steady_clock::time_point start) {
  return FormatDuration(std::chrono::steady_clock::now() - start);
}

}  // namespace cli
