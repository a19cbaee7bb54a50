#include "fhe/mod_switch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace fhe::detail {
namespace {

// Rounding half up after the scaling, and a negated zero (qIn) landing on 0.
TEST(ModSwitch, RowKnownValues) {
  const uint64_t qIn = 134215681, qOut = 67104769;
  const double factor = static_cast<double>(qOut) / static_cast<double>(qIn);
  const std::vector<uint64_t> in = {0, 1, 2, qIn / 8, qIn / 2, qIn - 1, qIn};
  std::vector<uint64_t> out(in.size());
  modSwitchRow(in, factor, qOut, out);
  // factor ≈ 0.49997: 1 -> 0.99997 and 2 -> 1.49994 (the 0.5 added) truncate to 0 and
  // 1; qIn - 1 -> qOut + 0.00003 wraps to 0.
  const std::vector<uint64_t> want = {0, 0, 1, 8388096, 33552384, 0, 0};
  EXPECT_EQ(out, want);
  // Up by about two.
  std::vector<uint64_t> back(in.size());
  modSwitchRow(std::vector<uint64_t>{0, 1, qOut / 8, qOut - 1, qOut, 0, 0}, 1 / factor, qIn, back);
  EXPECT_EQ(back[1], 2u);
  EXPECT_EQ(back[2], 16776960u);
  EXPECT_EQ(back[3], qIn - 2);
  EXPECT_EQ(back[4], 0u);
}

}  // namespace
}  // namespace fhe::detail
