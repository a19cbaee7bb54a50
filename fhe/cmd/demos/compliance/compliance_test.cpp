/*
 * Exercises the compliance checks end to end: the built program on its portfolio with its whole
 * masked report, then checkEachPosition, checkTotal and runChecks on small hand-made portfolios
 * over keys made once for the suite. Reports are compared after Masked replaces each timing by T,
 * so only their text and order count. Gate failures come from a scoped evaluator that lacks its
 * keys from the first gate on.
 */
#include "fhe/cmd/demos/compliance/compliance.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fhe/cmd/demos/harness/scenario_test.h"

namespace fhe::demos::compliance {
namespace {

using demotest::kGateError;
using demotest::Masked;

// Suite over the shared keys; every gate costs a bootstrap, so each case keeps to one or two
// positions.
class Compliance : public demotest::SharedKeys {
 protected:
  // Encrypts the values in turn, keeping their order, so weights[k] lines up with positions[k] in
  // the calls below.
  static std::vector<EncryptedByte> encAll(const std::vector<uint8_t>& values) {
    std::vector<EncryptedByte> out;
    for (uint8_t v : values) out.push_back(enc(v));
    return out;
  }
};

TEST_F(Compliance, TheProgramReportsItsBuiltInPortfolioAsCompliant) {
  // The arguments must change nothing, and the first AAPL progress line is the marker whose
  // arrival is timed against the end of the run.
  ProgramRun r = RunProgram(COMPLIANCE_PATH, {"ignored", "-x"}, "  AAPL checked (");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The built-in weights 20 + 18 + 15 + 12 + 10 sum to 75, under 80, and none exceeds 25, so both
  // verdicts are true; check 2 writes four Added lines because the total starts from the first
  // weight.
  EXPECT_EQ(Masked(r.out),
            "=== FHE Programmable Compliance Demo ===\n"
            "Verify SEC diversification on encrypted portfolio\n\n"
            "Initializing FHE... done (T)\n\n"
            "  AAPL: 20%\n  MSFT: 18%\n  NVDA: 15%\n  GOOG: 12%\n  AMZN: 10%\n"
            "  Total exposure: 75%\n\n"
            "Encrypting portfolio positions...\nEncryption done (T)\n\n"
            "Check 1: Each position <= 25%...\n"
            "  AAPL checked (T)\n  MSFT checked (T)\n  NVDA checked (T)\n  GOOG checked (T)\n  AMZN checked (T)\n"
            "  Diversification: true (T)\n\n"
            "Check 2: Total exposure < 80%...\n"
            "  Added position 2 (T)\n  Added position 3 (T)\n  Added position 4 (T)\n  Added position 5 (T)\n"
            "  Total < 80%: true (T)\n\n"
            "  (Verification: encrypted total decrypts to 75%)\n\n"
            "--- Result ---\n"
            "Portfolio compliant: true\n"
            "(Holdings were never revealed to the compliance engine)\n");
  // Progress comes as it is made, not all at exit.
  demotest::ExpectProgressLive(r, "MSFT checked");
  // Echoes the diversification verdict line to the test log; the comparison above has already
  // shown that it is present.
  const size_t at = r.out.find("  Diversification");
  std::cout << r.out.substr(at, r.out.find('\n', at) - at) << '\n';
}

TEST_F(Compliance, TheLimitOfAPositionIsInclusive) {
  struct Case {
    std::vector<position> positions;
    bool want;
  };
  // 25 passes; 26 fails, and a passing position after it does not undo that.
  const Case cases[] = {{{{"AT", 25}}, true}, {{{"OVER", 26}, {"UNDER", 25}}, false}};
  for (const auto& c : cases) {
    std::vector<uint8_t> w;
    for (const auto& p : c.positions) w.push_back(p.weight);
    std::ostringstream out, err;
    // The limit is encrypted like the weights, since the check compares ciphertext with
    // ciphertext.
    auto verdict = checkEachPosition(Ctx(), c.positions, encAll(w), enc(positionLimit), out, err);
    ASSERT_TRUE(verdict) << err.str();
    EXPECT_EQ(*verdict, c.want) << c.positions[0].name;
    // The expected report is built from the case: the heading, one checked line per position in
    // order, then the verdict and a blank line.
    std::string lines = "Check 1: Each position <= 25%...\n";
    for (const auto& p : c.positions) lines += "  " + p.name + " checked (T)\n";
    lines += std::string("  Diversification: ") + (c.want ? "true" : "false") + " (T)\n\n";
    EXPECT_EQ(Masked(out.str()), lines);
  }
}

// 80 < 80 is false, so the limit of check 2 is exclusive; the decrypted total shows that the
// addition itself came out right.
TEST_F(Compliance, ATotalOfExactlyEightyFails) {
  std::ostringstream out, err;
  auto check = checkTotal(Ctx(), encAll({40, 40}), out, err);
  ASSERT_TRUE(check) << err.str();
  EXPECT_FALSE(check->belowLimit);
  EXPECT_EQ(decryptByte(Ctx().decryptor, check->total), 80);
  // Two weights mean one addition, so only position 2 gets an Added line.
  EXPECT_EQ(Masked(out.str()), "Check 2: Total exposure < 80%...\n  Added position 2 (T)\n  Total < 80%: false (T)\n\n");
}

// runChecks writes no title or set-up lines, so the report starts at the portfolio. Check 1 fails
// on BIG at 200, yet 300 becomes 300 - 256 = 44 in the 8-bit total and passes check 2; the result
// is still false.
TEST_F(Compliance, ATotalPast255WrapsInTheVerificationLine) {
  // 300% in the clear, 44 in the 8-bit encrypted total, which then passes check 2.
  const std::vector<position> positions = {{"BIG", 200}, {"MORE", 100}};
  std::ostringstream out, err;
  ASSERT_EQ(runChecks(Ctx(), positions, out, err), 0) << err.str();
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(Masked(out.str()),
            "  BIG: 200%\n  MORE: 100%\n  Total exposure: 300%\n\n"
            "Encrypting portfolio positions...\nEncryption done (T)\n\n"
            "Check 1: Each position <= 25%...\n  BIG checked (T)\n  MORE checked (T)\n"
            "  Diversification: false (T)\n\n"
            "Check 2: Total exposure < 80%...\n  Added position 2 (T)\n  Total < 80%: true (T)\n\n"
            "  (Verification: encrypted total decrypts to 44%)\n\n"
            "--- Result ---\nPortfolio compliant: false\n(Holdings were never revealed to the compliance engine)\n");
}

TEST_F(Compliance, AGateErrorEndsTheRunWithItsMessage) {
  {
    // With no gate allowed, the first comparison of check 1 fails after its heading and before any
    // checked line, and the run stops with status 1.
    FailingAfter broken(0);
    std::ostringstream out, err;
    EXPECT_EQ(runChecks(Ctx(), std::vector<position>{{"ONE", 5}}, out, err), 1);
    EXPECT_EQ(err.str(), "error: " + kGateError + "\n");
    EXPECT_TRUE(out.str().ends_with("Check 1: Each position <= 25%...\n")) << out.str();
  }
  // In check 2 an addition and the comparison report differently.
  struct Case {
    std::vector<uint8_t> weights;
    std::string err;
  };
  // Two weights need an addition, which fails first and reports as adding; one weight needs none,
  // so the comparison with 80 is the first gate and fails with the plain prefix.
  const Case cases[] = {{{1, 2}, "error adding: " + kGateError + "\n"}, {{1}, "error: " + kGateError + "\n"}};
  for (const auto& c : cases) {
    const auto weights = encAll(c.weights);
    // Each case gets its own failing scope, so the working evaluator is back before the next case
    // starts.
    FailingAfter broken(0);
    std::ostringstream out, err;
    EXPECT_FALSE(checkTotal(Ctx(), weights, out, err));
    EXPECT_EQ(err.str(), c.err);
    // Only the heading is written before the failure: no Added line and no verdict.
    EXPECT_EQ(out.str(), "Check 2: Total exposure < 80%...\n");
  }
}

}  // namespace
}  // namespace fhe::demos::compliance
