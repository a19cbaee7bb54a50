/*
 * Checks the floating-point scopes against every caller mode in the testing table. Inside
 * NearestScope, arithmetic rounds to nearest and keeps denormals, and on leaving, the caller's
 * control word and flags come back unchanged. TextScope must make parsing and formatting give the
 * same results in every mode. Unmasked traps must not fire inside a scope.
 */
#include "lattice/utils/fp_env.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lattice/utils/testing/fp_modes.h"

namespace lattice::fpenv {
namespace {

namespace fpt = testing;

// Kept from the optimizer, so that the arithmetic runs in the environment of the moment.
volatile double one = 1, three = 3, tiny = 0x1p-1070;

// The results of the text test; the defaulted == compares them field by field across modes.
struct Results {
  double third, denormal;
  double parsed;
  std::string printed;
  bool operator==(const Results&) const = default;
};

TEST(NearestScope, ArithmeticAsRoundToNearestAndFlagsGone) {
  for (const fpt::Mode& m : fpt::kCallerModes) {
    fpt::CallerMode caller(m, FE_DIVBYZERO);
    const fpt::Control before = fpt::CurrentControl();
    double third, denormal;
    {
      const NearestScope nearest;
      // one/three is inexact, so its last bit depends on the rounding mode, and it raises the
      // inexact flag inside the scope.
      third = one / three;
      // 3 * 2^-1070 lies below 2^-1022, which makes it a denormal; flush-to-zero would turn it
      // into 0.
      denormal = tiny * three;
      {
        // The nested scope finds round to nearest already set and must leave the outer scope's
        // state intact.
        const NearestScope nested;
        third = third + 0 * (one / three);
      }
    }
    EXPECT_EQ(third, 1.0 / 3) << m.name;
    EXPECT_EQ(denormal, 0x1p-1070 * 3) << m.name;
    EXPECT_TRUE(fpt::CurrentControl() == before) << m.name;
    // Only the caller's divide-by-zero flag may remain; flags raised inside the scope, such as
    // inexact, must be gone.
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), FE_DIVBYZERO) << m.name;
  }
}

TEST(TextScope, NumbersReadAndWrittenAsRoundToNearest) {
  fpt::ExpectModeIndependent("text", [] {
    const TextScope text;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g %.3f", one / 10, 2 * one / 3);
    return Results{one / three, tiny * three, std::strtod("0.1", nullptr), buf};
  });
}

TEST(NearestScope, UnmaskedTrapsDoNotFire) {
  if (!fpt::TrapsAvailable()) GTEST_SKIP() << "the traps cannot be unmasked here";
  fpt::ExpectNoTrap([] {
    const NearestScope nearest;
    // 1/0 raises divide-by-zero and inf - inf raises invalid; with those traps unmasked, either
    // one would fire outside a scope.
    volatile double inf = one / (three - three);
    (void)(inf - inf);
  });
}

}  // namespace
}  // namespace lattice::fpenv
