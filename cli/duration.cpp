#include "cli/duration.h"

#include <cstdint>

namespace cli {

namespace {

// v / 10^digits with the fraction's trailing zeros (and a bare point) dropped.
std::string fixedPoint(uint64_t v, int digits) {
  uint64_t scale = 1;
  for (int k = 0; k < digits; ++k) scale *= 10;
  std::string out = std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac == 0) return out;
  std::string f = std::to_string(frac);
  f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
  while (f.back() == '0') f.pop_back();
  return out + "." + f;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  // The magnitude in unsigned words, so the most negative count has one too.
  uint64_t u = ns < 0 ? uint64_t{0} - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string sign = ns < 0 ? "-" : "";
  constexpr uint64_t kSecond = 1'000'000'000;
  if (u < 1'000) return sign + std::to_string(u) + "ns";
  if (u < 1'000'000) return sign + fixedPoint(u, 3) + "\u00b5s";
  if (u < kSecond) return sign + fixedPoint(u, 6) + "ms";
  std::string secs = fixedPoint(u % (60 * kSecond), 9) + "s";
  uint64_t minutes = u / (60 * kSecond);
  if (minutes == 0) return sign + secs;
  if (minutes < 60) return sign + std::to_string(minutes) + "m" + secs;
  return sign + std::to_string(minutes / 60) + "h" + std::to_string(minutes % 60) + "m" + secs;
}

}  // namespace cli
