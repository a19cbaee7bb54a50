/*
 * Checks the order-matching scenario: the built program's whole masked report for its six orders,
 * and runOrders on small order lists over the suite's keys, covering the ordering of sides, a bid
 * that meets no ask and a gate failure partway through the comparisons. Timings are masked to T so
 * reports compare as plain text.
 */
#include "fhe/cmd/demos/dusqen/dusqen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fhe/cmd/demos/harness/scenario_test.h"

namespace fhe::demos::dusqen {
namespace {

using demotest::kSetupLines;
using demotest::Masked;

const std::string kTitle = "=== FHE dusqen Demo ===\nEncrypted order matching without revealing prices\n\n";
const std::string kNote = "\nNote: unmatched order prices were never revealed.\n";

TEST(DusqenProgram, MatchesTheBuiltInOrders) {
  // The argument is ignored by the program; the first comparison line is the marker used to check
  // that progress was live.
  ProgramRun r = RunProgram(DUSQEN_PATH, {"ignored"}, "  Order 1 vs 4: ");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Bid 1 at 85 matches ask 4 at 84 and ask 6 at 85 (equal prices cross) but not ask 5 at 87; bid
  // 2 at 84 matches only ask 4; bid 3 at 86 matches asks 4 and 6, five fills in all.
  EXPECT_EQ(Masked(r.out), kTitle + kSetupLines +
                               "Encrypting 6 limit orders...\nEncryption done (T)\n\n"
                               "Matching encrypted orders (bid.price >= ask.price)...\n"
                               "  Order 1 vs 4: MATCH (T)\n"
                               "  Order 1 vs 5: no match (T)\n"
                               "  Order 1 vs 6: MATCH (T)\n"
                               "  Order 2 vs 4: MATCH (T)\n"
                               "  Order 2 vs 5: no match (T)\n"
                               "  Order 2 vs 6: no match (T)\n"
                               "  Order 3 vs 4: MATCH (T)\n"
                               "  Order 3 vs 5: no match (T)\n"
                               "  Order 3 vs 6: MATCH (T)\n"
                               "\n--- Matched Fills (5) ---\n"
                               "  Matched: Buy 100 @ $85 <-> Sell 100 @ $84 (fill 100 shares)\n"
                               "  Matched: Buy 100 @ $85 <-> Sell 90 @ $85 (fill 90 shares)\n"
                               "  Matched: Buy 200 @ $84 <-> Sell 100 @ $84 (fill 100 shares)\n"
                               "  Matched: Buy 75 @ $86 <-> Sell 100 @ $84 (fill 75 shares)\n"
                               "  Matched: Buy 75 @ $86 <-> Sell 90 @ $85 (fill 75 shares)\n" +
                               kNote);
  // The first comparison line must have arrived before the last one was written, not all at exit.
  demotest::ExpectProgressLive(r, "Order 3 vs 6");
}

class Dusqen : public demotest::SharedKeys {
 protected:
  // runOrders over the suite's keys (or the given evaluator).
  static demotest::Played play(std::vector<order> orders, Evaluator& eval = Ctx().evaluator) {
    // The orders are moved into runOrders; without an evaluator argument the suite's working one
    // is used.
    return demotest::Play([&](std::ostream& o, std::ostream& e) {
      return runOrders(eval, Ctx().encryptor, Ctx().decryptor, std::move(orders), o, e);
    });
  }
};

const std::string kMatching = "Matching encrypted orders (bid.price >= ask.price)...\n";

TEST_F(Dusqen, EqualPricesMatchAndBidsComeFirst) {
  // The ask listed before the bid is still compared as an ask, after the bids.
  demotest::Played r = play({{.id = 2, .isBid = false, .price = 50, .qty = 30},
                             {.id = 1, .isBid = true, .price = 50, .qty = 10},
                             {.id = 3, .isBid = false, .price = 51, .qty = 5}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Bid 1 comes first though listed second; 50 >= 50 crosses, so equal prices match, and the fill
  // is the smaller quantity, 10.
  EXPECT_EQ(Masked(r.out), "Encrypting 3 limit orders...\nEncryption done (T)\n\n" + kMatching +
                               "  Order 1 vs 2: MATCH (T)\n"
                               "  Order 1 vs 3: no match (T)\n"
                               "\n--- Matched Fills (1) ---\n"
                               "  Matched: Buy 10 @ $50 <-> Sell 30 @ $50 (fill 10 shares)\n" +
                               kNote);
}

// Price 10 against 200 crosses nothing; the fills header is still written, with a count of 0,
// followed by the note.
TEST_F(Dusqen, ABidBelowEveryAskFillsNothing) {
  demotest::Played r =
      play({{.id = 7, .isBid = true, .price = 10, .qty = 1}, {.id = 8, .isBid = false, .price = 200, .qty = 1}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Masked(r.out), "Encrypting 2 limit orders...\nEncryption done (T)\n\n" + kMatching +
                               "  Order 7 vs 8: no match (T)\n"
                               "\n--- Matched Fills (0) ---\n" +
                               kNote);
}

TEST_F(Dusqen, AGateErrorEndsTheRun) {
  // The first comparison runs its 37 gates; the second fails at its fourth, the XOR of
  // bit 6, and says so.
  Evaluator broken = EvaluatorLackingKeys(37 + 3);
  // Why 37 + 3: comparing 85 with 84 takes 2 gates for bit 7 and 5 for each of bits 6 to 0, 2 + 7
  // × 5 = 37; the next comparison gets ANDNY and XOR of bit 7 and ANDNY of bit 6.
  demotest::Played r = play({{.id = 1, .isBid = true, .price = 85, .qty = 1},
                             {.id = 4, .isBid = false, .price = 84, .qty = 1},
                             {.id = 5, .isBid = false, .price = 87, .qty = 1}},
                            broken);
  EXPECT_EQ(r.status, 1);
  // The error carries both prefixes: error comparing from runOrders, bit 6 XOR from geEncrypted.
  EXPECT_EQ(r.err, "error comparing: bit 6 XOR: " + demotest::kGateError + "\n");
  // Only the finished pair's line is written; no fills header follows the error.
  EXPECT_EQ(Masked(r.out), "Encrypting 3 limit orders...\nEncryption done (T)\n\n" + kMatching +
                               "  Order 1 vs 4: MATCH (T)\n");
}

}  // namespace
}  // namespace fhe::demos::dusqen
