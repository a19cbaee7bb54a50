/*
 * Tests the quote demo with shared keys. The built program runs once on the built-in quotes and
 * its masked output is compared whole. runQuotes is then called directly on small lists for three
 * cases: a tie, a single crossed quote, and gate errors injected with FailingAfter.
 */
#include "fhe/cmd/demos/quivane/quivane.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fhe/cmd/demos/harness/scenario_test.h"

namespace fhe::demos::quivane {
namespace {

using demotest::kGateError;
using demotest::Masked;

using Quivane = demotest::SharedKeys;

TEST_F(Quivane, TheProgramPicksFromItsBuiltInQuotes) {
  ProgramRun r = RunProgram(QUIVANE_PATH, {"ignored"}, "  JQ2 > JQ1: ");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Masked(r.out),
            "=== FHE Private quivane Demo ===\n"
            "Select best bid/ask from encrypted quotes\n\n"
            "Initializing FHE... done (T)\n\n"
            "  JQ1: bid $84 / ask $86\n  JQ2: bid $85 / ask $87\n  JQ3: bid $83 / ask $85\n\n"
            "Encrypting quotes...\nEncryption done (T)\n\n"
            "Finding best bid (highest)...\n"
            "  JQ2 > JQ1: true (T)\n  JQ3 > JQ2: false (T)\n"
            "Best bid found (T)\n\n"
            "Finding best ask (lowest)...\n"
            "  JQ2 < JQ1: false (T)\n  JQ3 < JQ1: true (T)\n"
            "Best ask found (T)\n\n"
            "--- Result ---\n"
            "Best bid: JQ2 @ $85\nBest ask: JQ3 @ $85\nSpread: $0\n"
            "\nNote: losing quotes were never decrypted.\n");
  demotest::ExpectProgressLive(r, "JQ3 > JQ2");
}

TEST_F(Quivane, EqualQuotesKeepTheEarlierOne) {
  // Both strict comparisons are false, so FIRST wins both sides and the spread is 86 − 85 = 1.
  const std::vector<quote> quotes = {{"FIRST", 85, 86}, {"SECOND", 85, 86}};
  std::ostringstream out, err;
  ASSERT_EQ(runQuotes(Ctx(), quotes, out, err), 0) << err.str();
  EXPECT_EQ(Masked(out.str()),
            "  FIRST: bid $85 / ask $86\n  SECOND: bid $85 / ask $86\n\n"
            "Encrypting quotes...\nEncryption done (T)\n\n"
            "Finding best bid (highest)...\n  SECOND > FIRST: false (T)\nBest bid found (T)\n\n"
            "Finding best ask (lowest)...\n  SECOND < FIRST: false (T)\nBest ask found (T)\n\n"
            "--- Result ---\nBest bid: FIRST @ $85\nBest ask: FIRST @ $86\nSpread: $1\n"
            "\nNote: losing quotes were never decrypted.\n");
}

TEST_F(Quivane, AnAskBelowTheBidPrintsTheSpreadModulo256) {
  std::ostringstream out, err;
  // One quote means no comparison lines, and 85 − 90 wraps to 251.
  ASSERT_EQ(runQuotes(Ctx(), std::vector<quote>{{"CROSSED", 90, 85}}, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("Best bid: CROSSED @ $90\nBest ask: CROSSED @ $85\nSpread: $251\n"), std::string::npos)
      << out.str();
}

TEST_F(Quivane, AGateErrorEndsTheRunWithItsMessage) {
  const std::vector<quote> quotes = {{"A", 1, 2}, {"B", 3, 4}};
  // The first comparison of the bids, then (after the 37 gates of that one) of the asks.
  const std::pair<int, std::string> cases[] = {{0, "Finding best bid (highest)...\n"},
                                               {37, "Finding best ask (lowest)...\n"}};
  for (const auto& [rotations, lastLine] : cases) {
    FailingAfter broken(rotations);
    std::ostringstream out, err;
    EXPECT_EQ(runQuotes(Ctx(), quotes, out, err), 1) << rotations;
    EXPECT_EQ(err.str(), "error: " + kGateError + "\n") << rotations;
    // Ending on the heading shows that no comparison line was written after the failing gate.
    EXPECT_TRUE(out.str().ends_with(lastLine)) << out.str();
  }
}

}  // namespace
}  // namespace fhe::demos::quivane
