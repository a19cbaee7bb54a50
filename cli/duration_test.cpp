/*
 * Checks FormatDuration against a table of nanosecond counts and the text each must give. The
 * table covers every unit boundary, dropped trailing zeros, negative values and both ends of the
 * int64 range. It then checks that durations of other types are converted to nanoseconds before
 * they are formatted.
 */
#include "cli/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace cli {
namespace {

using std::chrono::nanoseconds;

TEST(FormatDuration, LargestUnitFirstTrailingZerosDropped) {
  struct Case {
    int64_t ns;
    const char* text;
  };
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'000, "1\u00b5s"},
      {850'000, "850\u00b5s"},
      {1'500, "1.5\u00b5s"},
      {999'999, "999.999\u00b5s"},
      {1'000'000, "1ms"},
      {312'500'000, "312.5ms"},
      {1'000'001, "1.000001ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {1'874'000'000, "1.874s"},
      {1'000'000'001, "1.000000001s"},
      {59'999'999'999, "59.999999999s"},
      {60'000'000'000, "1m0s"},
      {123'500'000'000, "2m3.5s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'723'000'000'000, "1h2m3s"},
      {-1'500'000'000, "-1.5s"},
      {-850'000, "-850\u00b5s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.text) << c.ns;
}

TEST(FormatDuration, OtherRepresentations) {
  EXPECT_EQ(FormatDuration(std::chrono::milliseconds(1874)), "1.874s");
  // 0.3125 s as a double converts to 312,500,000 ns, which is below one second and so is written
  // in milliseconds.
  EXPECT_EQ(FormatDuration(std::chrono::duration<double>(0.3125)), "312.5ms");
}

}  // namespace
}  // namespace cli
