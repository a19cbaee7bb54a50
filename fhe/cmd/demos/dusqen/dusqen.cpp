/*
 * Runs the order-matching scenario: builtinOrders supplies the orders, runOrders puts bids before
 * asks and encrypts every price and quantity, matchOrders compares each bid with each ask under
 * encryption and decrypts only each comparison's verdict, and printFills decrypts the matched
 * orders alone. The steps write their progress to out and flush it, so lines appear while the slow
 * gates run.
 */
#include "fhe/cmd/demos/dusqen/dusqen.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <ostream>

#include "cli/duration.h"

namespace fhe::demos::dusqen {

using lattice::Sprintf;

// Bid 3 at 86 crosses asks 4 (84) and 6 (85); ask 5 at 87 is above every bid, so it never matches.
std::vector<order> builtinOrders() {
  return {
      {.id = 1, .isBid = true, .price = 85, .qty = 100},  {.id = 2, .isBid = true, .price = 84, .qty = 200},
      {.id = 3, .isBid = true, .price = 86, .qty = 75},   {.id = 4, .isBid = false, .price = 84, .qty = 100},
      {.id = 5, .isBid = false, .price = 87, .qty = 250}, {.id = 6, .isBid = false, .price = 85, .qty = 90},
  };
}

// Overwrites any earlier encryptions; the clear price and qty are left in the order beside them.
void encryptOrders(const Encryptor& encryptor, std::vector<order>& orders) {
  for (order& o : orders) {
    o.encPrice = encryptByte(encryptor, o.price);
    o.encQty = encryptByte(encryptor, o.qty);
  }
}

lattice::Result<std::vector<match>> matchOrders(Evaluator& eval, const Decryptor& decryptor,
                                                std::span<const order> bids, std::span<const order> asks,
                                                std::ostream& out) {
  std::vector<match> matches;
  for (const order& bid : bids) {
    for (const order& ask : asks) {
      auto start = std::chrono::steady_clock::now();
      auto ge = geEncrypted(eval, bid.encPrice, ask.encPrice);
      // On an error the lines for earlier pairs are already written, and no partial list of
      // matches comes back.
      if (!ge) return lattice::Unexpected(ge.error());
      // Only this one bit per pair is decrypted; a price is decrypted later only if its order
      // matches.
      const bool crosses = decryptor.Decrypt(*ge);
      // The match holds both orders with their ciphertexts, which printFills decrypts.
      if (crosses) matches.push_back({bid, ask});
      out << Sprintf("  Order %d vs %d: %s (%s)\n", bid.id, ask.id, crosses ? "MATCH" : "no match",
                     cli::Since(start).c_str())
          << std::flush;
    }
  }
  return matches;
}

void printFills(const Decryptor& decryptor, std::span<const match> matches, std::ostream& out) {
  out << Sprintf("\n--- Matched Fills (%d) ---\n", static_cast<int>(matches.size()));
  for (const match& m : matches) {
    const int bidPrice = decryptByte(decryptor, m.bid.encPrice), bidQty = decryptByte(decryptor, m.bid.encQty);
    const int askPrice = decryptByte(decryptor, m.ask.encPrice), askQty = decryptByte(decryptor, m.ask.encQty);
    // Each match is filled on its own with the smaller quantity: ask 4 with 100 shares fills 100
    // for bid 1 and again 100 for bid 2, nothing being deducted between matches.
    out << Sprintf("  Matched: Buy %d @ $%d <-> Sell %d @ $%d (fill %d shares)\n", bidQty, bidPrice, askQty, askPrice,
                   std::min(bidQty, askQty));
  }
  out << "\nNote: unmatched order prices were never revealed.\n" << std::flush;
}

int runOrders(Evaluator& eval, const Encryptor& encryptor, const Decryptor& decryptor, std::vector<order> orders,
              std::ostream& out, std::ostream& err) {
  // Bids first, then asks, each side in its given order: the order of encryption and of
  // the comparison lines.
  std::vector<order> asks;
  std::vector<order> bids;
  // partition_copy copies in sequence, so each side keeps its given relative order.
  std::partition_copy(orders.begin(), orders.end(), std::back_inserter(bids), std::back_inserter(asks),
                      [](const order& o) { return o.isBid; });
  orders = std::move(bids);
  orders.insert(orders.end(), asks.begin(), asks.end());
  // firstAsk marks the end of the bids; with the built-in orders bidCount is 3, giving 3 × 3
  // comparisons.
  const auto firstAsk = std::find_if(orders.begin(), orders.end(), [](const order& o) { return !o.isBid; });
  const size_t bidCount = static_cast<size_t>(firstAsk - orders.begin());

  out << Sprintf("Encrypting %d limit orders...\n", static_cast<int>(orders.size())) << std::flush;
  auto start = std::chrono::steady_clock::now();
  encryptOrders(encryptor, orders);
  out << "Encryption done (" << cli::Since(start) << ")\n\n";

  out << "Matching encrypted orders (bid.price >= ask.price)...\n" << std::flush;
  const std::span<const order> all(orders);
  auto matches = matchOrders(eval, decryptor, all.first(bidCount), all.subspan(bidCount), out);
  if (!matches) {
    // The gate error, already prefixed with its bit by geEncrypted, gets this prefix as well; no
    // fills are written.
    err << "error comparing: " << matches.error().Message() << '\n' << std::flush;
    return 1;
  }
  printFills(decryptor, *matches, out);
  return 0;
}

int run(std::ostream& out, std::ostream& err) {
  return RunScenario(
      "=== FHE dusqen Demo ===", "Encrypted order matching without revealing prices", out, err,
      [&](Context& c) { return runOrders(c.evaluator, c.encryptor, c.decryptor, builtinOrders(), out, err); });
}

}  // namespace fhe::demos::dusqen
