/*
 * Tests the NAV program in two ways: the built executable is run end to end and its masked report
 * is compared whole, and runHoldings is played over string streams with the suite's shared keys,
 * for the wrap above 255, gate errors at chosen points and an empty fund. Timings are masked to T,
 * so whole reports compare as text.
 */
#include "fhe/cmd/demos/nav/nav.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fhe/cmd/demos/harness/scenario_test.h"

namespace fhe::demos::nav {
namespace {

using demotest::kSetupLines;
using demotest::Masked;

const std::string kTitle = "=== FHE Confidential NAV Computation Demo ===\nCompute ETF NAV on encrypted holdings\n\n";
const std::string kComputing =
    "Computing NAV on encrypted data...\n"
    "  Strategy: repeated addition (shares * price)\n";
const std::string kNote = "\nNote: individual holdings were never revealed to the NAV calculator.\n";

TEST(NavProgram, ComputesTheBuiltInFund) {
  // The extra argument checks that arguments are ignored; the live marker is the first progress
  // line, so the test can tell that it was flushed before the later ones.
  ProgramRun r = RunProgram(NAV_PATH, {"ignored"}, "    AAPL: 2 additions (");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Masked(r.out), kTitle + kSetupLines +
                               "ETF Holdings (shown for verification):\n"
                               "    AAPL: 2 shares @ $19 = $38\n"
                               "    MSFT: 2 shares @ $21 = $42\n"
                               "    NVDA: 1 shares @ $14 = $14\n"
                               "    GOOG: 2 shares @ $17 = $34\n"
                               "    AMZN: 1 shares @ $18 = $18\n"
                               "  Total value: $146\n"
                               "  Shares outstanding: 5\n"
                               "  Expected NAV: $29/share\n\n"
                               "Encrypting holdings...\nEncryption done (T)\n\n" +
                               kComputing +
                               "    AAPL: 2 additions (T)\n"
                               "    MSFT: 2 additions (T)\n"
                               "    NVDA: 1 additions (T)\n"
                               "    GOOG: 2 additions (T)\n"
                               "    AMZN: 1 additions (T)\n"
                               "Total computation: T\n\n"
                               "--- Result ---\n"
                               "IBIT NAV: $29 per share (computed on encrypted data)\n"
                               "Total fund value: $146 (decrypted)\n"
                               "Shares outstanding: 5 (public)\n"
                               "PASS: NAV matches expected value\n" +
                               kNote);
  // AMZN's line is the last progress line; it must not have arrived in the same read as AAPL's.
  demotest::ExpectProgressLive(r, "AMZN: 1 additions");
}

class Nav : public demotest::SharedKeys {
 protected:
  // runHoldings over the suite's keys (or the given evaluator).
  static demotest::Played play(const std::vector<holding>& holdings, Evaluator& eval = Ctx().evaluator) {
    return demotest::Play([&](std::ostream& o, std::ostream& e) {
      return runHoldings(eval, Ctx().encryptor, Ctx().decryptor, holdings, o, e);
    });
  }
};

// The set-up lines are absent because runHoldings starts after RunSetup; %6s pads the tickers to
// six columns, and 290 is the unwrapped clear total.
const std::string kSmallFund =
    "ETF Holdings (shown for verification):\n"
    "       A: 2 shares @ $100 = $200\n"
    "    BBBB: 1 shares @ $90 = $90\n"
    "  Total value: $290\n"
    "  Shares outstanding: 5\n"
    "  Expected NAV: $58/share\n\n"
    "Encrypting holdings...\nEncryption done (T)\n\n";

TEST_F(Nav, ATotalAbove255WrapsAndNotesTheDifference) {
  // 200 + 90 = 290 holds 34 modulo 256, a NAV of 6 against 58. The first holding runs
  // one addition, the second (1 share) only its addition to the total.
  demotest::Played r = play({{"A", 2, 100}, {"BBBB", 1, 90}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Masked(r.out), kSmallFund + kComputing +
                               "       A: 2 additions (T)\n"
                               "    BBBB: 1 additions (T)\n"
                               "Total computation: T\n\n"
                               "--- Result ---\n"
                               "IBIT NAV: $6 per share (computed on encrypted data)\n"
                               "Total fund value: $34 (decrypted)\n"
                               "Shares outstanding: 5 (public)\n"
                               "NOTE: NAV=6 vs expected=58 (FHE arithmetic precision)\n" +
                               kNote);
}

TEST_F(Nav, GateErrorsNameTheHolding) {
  struct Case {
    int gates;  // gates that succeed: an addition is 24
    std::string lines, err;
  };
  // With 0 gates the first addBytes, A's only multiplication, fails. With 24 gates that addition
  // succeeds and A's line is printed, and BBBB, with one share, goes straight to the accumulation
  // and fails there.
  const Case cases[] = {
      {0, "", "error multiplying A: " + demotest::kGateError + "\n"},
      {24, "       A: 2 additions (T)\n", "error accumulating BBBB: " + demotest::kGateError + "\n"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh evaluator, since each one's count of working gates is used up as its
    // gates run.
    Evaluator broken = EvaluatorLackingKeys(c.gates);
    demotest::Played r = play({{"A", 2, 100}, {"BBBB", 1, 90}}, broken);
    EXPECT_EQ(r.status, 1) << c.gates;
    EXPECT_EQ(r.err, c.err) << c.gates;
    // The output stops after the last completed holding's line: there is no total line and no
    // result.
    EXPECT_EQ(Masked(r.out), kSmallFund + kComputing + c.lines) << c.gates;
  }
}

TEST_F(Nav, AFundWithoutHoldingsTotalsZero) {
  // With no holdings the clear total is 0 and the fresh encryption of 0 decrypts to 0, so both
  // NAVs are 0 and the check passes.
  demotest::Played r = play({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Total fund value: $0 (decrypted)\nShares outstanding: 5 (public)\n"
                       "PASS: NAV matches expected value\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace fhe::demos::nav
