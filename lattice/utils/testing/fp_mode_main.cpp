// The test programs' main: runs the tests in the floating-point mode that
// LATTICE_TEST_FP_MODE names (nearest, upward, downward, towardzero, ftz-daz), entered
// before the first test, and fails a test after which the rounding mode, flush-to-zero
// or the trap mask is not what it was before it (then enters the mode again).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "lattice/utils/testing/fp_modes.h"

namespace {

using lattice::fpenv::testing::Control;
using lattice::fpenv::testing::CurrentControl;
using lattice::fpenv::testing::Mode;

class ControlCheck : public testing::EmptyTestEventListener {
 public:
  explicit ControlCheck(const Mode& mode) : mode_(mode) {}

  void OnTestStart(const testing::TestInfo&) override { before_ = CurrentControl(); }

  void OnTestEnd(const testing::TestInfo&) override {
    const Control after = CurrentControl();
    if (after == before_) return;
    ADD_FAILURE() << "the floating-point control changed in this test (mode " << mode_.name
                  << "): rounding " << before_.round << " -> " << after.round << ", traps " << before_.traps
                  << " -> " << after.traps << ", unit control 0x" << std::hex << before_.unit << " -> 0x"
                  << after.unit;
    lattice::fpenv::testing::Enter(mode_);
  }

 private:
  Mode mode_;
  Control before_{};
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char* name = std::getenv("LATTICE_TEST_FP_MODE");
  const auto mode = lattice::fpenv::testing::ModeNamed(name == nullptr ? "" : name);
  if (!mode) {
    std::fprintf(stderr, "LATTICE_TEST_FP_MODE=%s: not one of nearest, upward, downward, towardzero, ftz-daz\n",
                 name);
    return 2;
  }
  // After the default printer, which then hears of a test's end after this check and
  // prints its failure with the test's.
  testing::UnitTest::GetInstance()->listeners().Append(new ControlCheck(*mode));
  lattice::fpenv::testing::Enter(*mode);
  return RUN_ALL_TESTS();
}
