/*
 * Tests the proof demo with shared keys. The built program runs once and its whole output is
 * compared, with every timing masked to "(T)". runProof, proveDiversification and screenSanctions
 * are then called directly on small portfolios for three cases: a sanctioned counterparty, a
 * weight over the limit, and gate errors injected with FailingAfter at chosen gate counts.
 */
#include "fhe/cmd/demos/proof/proof.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fhe/cmd/demos/harness/scenario_test.h"

namespace fhe::demos::proof {
namespace {

using demotest::kGateError;
using demotest::Masked;

using Proof = demotest::SharedKeys;

TEST_F(Proof, TheProgramProvesItsBuiltInPortfolio) {
  // Passes an argument only to show that the program ignores it; the run must still exit 0 with
  // nothing on err.
  ProgramRun r = RunProgram(PROOF_PATH, {"ignored"}, "  AAPL checked (");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Each sanctioned identifier in list order against each position in order.
  std::string pairs;
  // Mirrors screenSanctions' loop order: identifier outside, position inside, giving 3 × 5 = 15
  // lines.
  for (const char* id : {"99", "88", "77"}) {
    for (const char* name : {"AAPL", "MSFT", "NVDA", "GOOG", "AMZN"}) {
      pairs += std::string("  ") + name + " vs entity " + id + " (T)\n";
    }
  }
  EXPECT_EQ(Masked(r.out),
            "=== FHE Compliance Proof Demo ===\n"
            "Prove compliance without revealing portfolio data\n\n"
            "Initializing FHE... done (T)\n\n"
            "Portfolio (shown for verification):\n"
            "  AAPL: 20% (entity 11)\n  MSFT: 18% (entity 22)\n  NVDA: 15% (entity 33)\n"
            "  GOOG: 12% (entity 44)\n  AMZN: 10% (entity 55)\n"
            "Sanctioned entities: [99 88 77]\n\n"
            "Encrypting portfolio...\nEncryption done (T)\n\n"
            "Proof 1: No position exceeds 25%...\n"
            "  AAPL checked (T)\n  MSFT checked (T)\n  NVDA checked (T)\n  GOOG checked (T)\n  AMZN checked (T)\n"
            "  Result: true (T)\n\n"
            "Proof 2: No sanctioned counterparty...\n" +
                pairs +
                "  Result: true (T)\n\n"
                "--- Result ---\n"
                "Compliance proof: PASS (portfolio data remained encrypted)\n"
                "  Diversification (max < 25%): PASS\n"
                "  Sanctions screening: PASS\n");
  demotest::ExpectProgressLive(r, "MSFT checked");
  // The timing of proof 2 goes to the test log.
  const size_t at = r.out.rfind("  Result: ");
  std::cout << "Proof 2" << r.out.substr(at + 1, r.out.find('\n', at) - at - 1) << '\n';
}

TEST_F(Proof, ASanctionedEntityFailsTheProofWhileDiversificationPasses) {
  // AT sits exactly at the limit; its entity 89 differs from 88 in bit 0 only.
  const std::vector<position> positions = {{"AT", 25, 89}, {"HIT", 10, 88}};
  const std::vector<uint8_t> sanctioned = {77, 88};
  std::ostringstream out, err;
  // The status is 0 even though the sanctions verdict is FAIL.
  ASSERT_EQ(runProof(Ctx(), positions, sanctioned, out, err), 0) << err.str();
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(Masked(out.str()),
            "Portfolio (shown for verification):\n  AT: 25% (entity 89)\n  HIT: 10% (entity 88)\n"
            "Sanctioned entities: [77 88]\n\n"
            "Encrypting portfolio...\nEncryption done (T)\n\n"
            "Proof 1: No position exceeds 25%...\n  AT checked (T)\n  HIT checked (T)\n  Result: true (T)\n\n"
            "Proof 2: No sanctioned counterparty...\n"
            "  AT vs entity 77 (T)\n  HIT vs entity 77 (T)\n  AT vs entity 88 (T)\n  HIT vs entity 88 (T)\n"
            "  Result: false (T)\n\n"
            "--- Result ---\n"
            "Compliance proof: FAIL (portfolio data remained encrypted)\n"
            "  Diversification (max < 25%): PASS\n"
            "  Sanctions screening: FAIL\n");
}

TEST_F(Proof, APositionAboveTheLimitFailsProofOne) {
  const std::vector<position> positions = {{"OVER", 26, 1}};
  std::ostringstream out, err;
  // The weight is encrypted apart from positions; 26 is one above the limit.
  auto verdict = proveDiversification(Ctx(), positions, std::vector<EncryptedByte>{enc(26)}, out, err);
  ASSERT_TRUE(verdict) << err.str();
  EXPECT_FALSE(*verdict);
  EXPECT_EQ(Masked(out.str()), "Proof 1: No position exceeds 25%...\n  OVER checked (T)\n  Result: false (T)\n\n");
}

TEST_F(Proof, AGateErrorEndsTheRunWithItsMessage) {
  const std::vector<position> positions = {{"ONE", 5, 7}};
  {
    // With a count of 0, the very first gate of the run fails inside proof 1. No "checked" line is
    // written, so out ends at proof 1's heading.
    FailingAfter broken(0);
    std::ostringstream out, err;
    EXPECT_EQ(runProof(Ctx(), positions, builtinSanctioned(), out, err), 1);
    EXPECT_EQ(err.str(), "error: " + kGateError + "\n");
    EXPECT_TRUE(out.str().ends_with("Proof 1: No position exceeds 25%...\n")) << out.str();
  }
  // In proof 2: the first XOR, an AND of the equality chain, the AND into the verdict.
  const std::vector<EncryptedByte> entities = {enc(7)};
  // With one entity and identifiers starting at 99, count 0 hits the first XOR and count 1 hits
  // the first AND of the equality chain. Count 16 passes all 8 XORs and 8 ANDs of equalEncrypted
  // and fails on the AND into the verdict.
  for (int rotations : {0, 1, 16}) {
    FailingAfter broken(rotations);
    std::ostringstream out, err;
    EXPECT_FALSE(screenSanctions(Ctx(), positions, entities, builtinSanctioned(), out, err)) << rotations;
    EXPECT_EQ(err.str(), "error: " + kGateError + "\n") << rotations;
    // Only the heading appears, because the per-pair line is written only after both that pair's
    // gates succeed.
    EXPECT_EQ(out.str(), "Proof 2: No sanctioned counterparty...\n") << rotations;
  }
}

}  // namespace
}  // namespace fhe::demos::proof
