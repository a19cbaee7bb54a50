/*
 * Tests the auction both as a program and through runBids on the suite's keys. Outputs are
 * compared after Masked turns each timing into T. The built-in bids must make Participant 3 win at
 * $97, a tie must keep the earlier leader, and a gate error or an empty bid list must end the run
 * with status 1 and the error on err.
 */
#include "fhe/cmd/demos/auction/auction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fhe/cmd/demos/harness/scenario_test.h"

namespace fhe::demos::auction {
namespace {

using demotest::kSetupLines;
using demotest::Masked;

const std::string kTitle =
    "=== FHE Encrypted Sealed-Bid Auction Demo ===\nDetermine winner without revealing losing bids\n\n";
const std::string kEncrypting = "Encrypting sealed bids...\nEncryption done (T)\n\n";
const std::string kTournament = "Determining winner via encrypted comparisons...\n";
const std::string kNote = "\nNote: losing bid amounts were never decrypted.\n";

TEST(AuctionProgram, FindsTheBuiltInWinner) {
  // The run is given an argument that the program must ignore.
  ProgramRun r = RunProgram(AUCTION_PATH, {"ignored"}, "  Participant 2 > Participant 1: ");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Trace: 92 > 84 makes Participant 2 the leader, and 97 > 92 makes it Participant 3. Neither 83
  // nor 88 beats 97, so the winner is Participant 3 at $97.
  EXPECT_EQ(Masked(r.out), kTitle + kSetupLines +
                               "Sealed bids (shown for demo verification only):\n"
                               "  Participant 1: $84\n"
                               "  Participant 2: $92\n"
                               "  Participant 3: $97\n"
                               "  Participant 4: $83\n"
                               "  Participant 5: $88\n\n" +
                               kEncrypting + kTournament +
                               "  Participant 2 > Participant 1: true (T) -> new leader\n"
                               "  Participant 3 > Participant 2: true (T) -> new leader\n"
                               "  Participant 4 > Participant 3: false (T)\n"
                               "  Participant 5 > Participant 3: false (T)\n"
                               "Tournament done (T)\n\n"
                               "--- Result ---\n"
                               "Winner: Participant 3 @ $97\n" +
                               kNote);
  demotest::ExpectProgressLive(r, "Participant 5 > ");
}

class Auction : public demotest::SharedKeys {
 protected:
  // runBids over the suite's keys (or the given evaluator).
  static demotest::Played play(const std::vector<bid>& bids, Evaluator& eval = Ctx().evaluator) {
    return demotest::Play([&](std::ostream& o, std::ostream& e) {
      return runBids(eval, Ctx().encryptor, Ctx().decryptor, bids, o, e);
    });
  }
};

const std::string kThreeBids = "Sealed bids (shown for demo verification only):\n  A: $50\n  B: $50\n  C: $51\n\n";

TEST_F(Auction, AnEqualBidKeepsTheEarlierLeader) {
  // B ties with A and loses; C is then compared with A, the leader still.
  demotest::Played r = play({{"A", 50}, {"B", 50}, {"C", 51}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Masked(r.out), kThreeBids + kEncrypting + kTournament +
                               "  B > A: false (T)\n"
                               "  C > A: true (T) -> new leader\n"
                               "Tournament done (T)\n\n"
                               "--- Result ---\nWinner: C @ $51\n" +
                               kNote);
}

TEST_F(Auction, ErrorsEndTheRun) {
  // The first comparison runs its 37 gates, the second fails at once.
  Evaluator broken = EvaluatorLackingKeys(37);
  demotest::Played r = play({{"A", 50}, {"B", 50}, {"C", 51}}, broken);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: " + demotest::kGateError + "\n");
  // Output stops after the first comparison's line, with no "Tournament done" and no result.
  EXPECT_EQ(Masked(r.out), kThreeBids + kEncrypting + kTournament + "  B > A: false (T)\n");

  // With no bids, findWinner fails before any gate, and encryption has nothing to do.
  r = play({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: no bids\n");
}

}  // namespace
}  // namespace fhe::demos::auction
