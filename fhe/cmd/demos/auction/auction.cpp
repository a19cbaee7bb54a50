/*
 * Runs the sealed-bid auction. Each amount is encrypted as one byte. A linear tournament then
 * compares each bid with the current leader under encryption and decrypts only that one comparison
 * bit to choose the next leader. At the end, only the winner's amount is decrypted. runBids prints
 * each stage with its elapsed time, and run hands it to RunScenario, which supplies the keys and
 * the evaluator.
 */
#include "fhe/cmd/demos/auction/auction.h"

#include <chrono>
#include <ostream>

#include "cli/duration.h"

namespace fhe::demos::auction {

using lattice::Sprintf;

std::vector<bid> builtinBids() {
  return {{"Participant 1", 84}, {"Participant 2", 92}, {"Participant 3", 97}, {"Participant 4", 83},
          {"Participant 5", 88}};
}

void encryptBids(const Encryptor& encryptor, std::vector<bid>& bids) {
  for (bid& b : bids) b.encAmount = encryptByte(encryptor, b.amount);
}

lattice::Result<size_t> findWinner(Evaluator& eval, const Decryptor& decryptor, std::span<const bid> bids,
                                   std::ostream& out) {
  if (bids.empty()) return lattice::Unexpected(lattice::Errorf("no bids"));
  size_t leader = 0;
  for (size_t i = 1; i < bids.size(); ++i) {
    auto start = std::chrono::steady_clock::now();
    // Computes encrypted bids[i] > leader. A tie gives false, so the earlier bid stays leader.
    auto gt = gtEncrypted(eval, bids[i].encAmount, bids[leader].encAmount);
    // The first gate error returns unchanged, and no line is printed for that comparison.
    if (!gt) return lattice::Unexpected(gt.error());
    const bool higher = decryptor.Decrypt(*gt);
    out << Sprintf("  %s > %s: %s (%s)%s\n", bids[i].participant.c_str(), bids[leader].participant.c_str(),
                   higher ? "true" : "false", cli::Since(start).c_str(), higher ? " -> new leader" : "")
        << std::flush;
    if (higher) leader = i;
  }
  return leader;
}

int runBids(Evaluator& eval, const Encryptor& encryptor, const Decryptor& decryptor, std::vector<bid> bids,
            std::ostream& out, std::ostream& err) {
  out << "Sealed bids (shown for demo verification only):\n";
  for (const bid& b : bids) out << Sprintf("  %s: $%d\n", b.participant.c_str(), b.amount);
  out << "\nEncrypting sealed bids...\n" << std::flush;
  auto start = std::chrono::steady_clock::now();
  // bids is the function's own copy, so filling encAmount leaves the caller's vector unchanged.
  encryptBids(encryptor, bids);
  out << "Encryption done (" << cli::Since(start) << ")\n\n";

  out << "Determining winner via encrypted comparisons...\n" << std::flush;
  start = std::chrono::steady_clock::now();
  auto winner = findWinner(eval, decryptor, bids, out);
  if (!winner) {
    // A failed tournament prints only the error text and returns status 1, skipping the result
    // section.
    err << "error: " << winner.error().Message() << '\n' << std::flush;
    return 1;
  }
  out << "Tournament done (" << cli::Since(start) << ")\n\n";

  // The index refers to the same order in which the bids were listed and encrypted.
  const bid& w = bids[*winner];
  out << "--- Result ---\n"
      << Sprintf("Winner: %s @ $%d\n", w.participant.c_str(), decryptByte(decryptor, w.encAmount))
      << "\nNote: losing bid amounts were never decrypted.\n"
      << std::flush;
  return 0;
}

int run(std::ostream& out, std::ostream& err) {
  return RunScenario(
      "=== FHE Encrypted Sealed-Bid Auction Demo ===", "Determine winner without revealing losing bids", out, err,
      [&](Context& c) { return runBids(c.evaluator, c.encryptor, c.decryptor, builtinBids(), out, err); });
}

}  // namespace fhe::demos::auction
