#include "fhe/cmd/demos/auction/auction.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fhe/cmd/demos/dusqen/demo_test_support.h"
#include "fhe/cmd/demos/harness/run_program.h"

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
  ProgramRun r = RunProgram(AUCTION_PATH, {"ignored"}, "  Participant 2 > Participant 1: ");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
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
  EXPECT_TRUE(r.markerSeenLive) << "the comparison lines waited for the end of the run";
  ASSERT_NE(r.outAtMarker, std::string::npos);
  EXPECT_EQ(r.out.substr(0, r.outAtMarker).find("Participant 5 > "), std::string::npos)
      << "the first comparison line came together with the last";
}

class Auction : public demotest::SharedKeys {
 protected:
  // runBids over the suite's keys (or the given evaluator).
  static int play(const std::vector<bid>& bids, std::string& out, std::string& err, Evaluator* eval = nullptr) {
    std::ostringstream o, e;
    int status = runBids(eval ? *eval : S().evaluator, S().encryptor, S().decryptor, bids, o, e);
    out = o.str();
    err = e.str();
    return status;
  }
};

const std::string kThreeBids = "Sealed bids (shown for demo verification only):\n  A: $50\n  B: $50\n  C: $51\n\n";

TEST_F(Auction, AnEqualBidKeepsTheEarlierLeader) {
  // B ties with A and loses; C is then compared with A, the leader still.
  std::string out, err;
  ASSERT_EQ(play({{"A", 50}, {"B", 50}, {"C", 51}}, out, err), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(Masked(out), kThreeBids + kEncrypting + kTournament +
                             "  B > A: false (T)\n"
                             "  C > A: true (T) -> new leader\n"
                             "Tournament done (T)\n\n"
                             "--- Result ---\nWinner: C @ $51\n" +
                             kNote);
}

TEST_F(Auction, ErrorsEndTheRun) {
  // The first comparison runs its 37 gates, the second fails at once.
  Evaluator broken = EvaluatorLackingKeys(37);
  std::string out, err;
  EXPECT_EQ(play({{"A", 50}, {"B", 50}, {"C", 51}}, out, err, &broken), 1);
  EXPECT_EQ(err, "error: " + demotest::kGateError + "\n");
  EXPECT_EQ(Masked(out), kThreeBids + kEncrypting + kTournament + "  B > A: false (T)\n");

  EXPECT_EQ(play({}, out, err), 1);
  EXPECT_EQ(err, "error: no bids\n");
}

}  // namespace
}  // namespace fhe::demos::auction
