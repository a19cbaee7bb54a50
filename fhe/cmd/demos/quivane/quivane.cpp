/*
 * Picks the best bid and the best ask from quotes whose prices are encrypted. runQuotes prints the
 * quotes and encrypts them with encryptQuotes, then calls findBest once per side as a running
 * contest against the current leader. Each encrypted comparison is decrypted at once to pick the
 * next leader, so the winning index is known in the clear. Of the prices, only the two winners are
 * decrypted for the report. A gate error in either search ends the run with status 1.
 */
#include "fhe/cmd/demos/quivane/quivane.h"

#include <chrono>
#include <ostream>

#include "cli/cli.h"
#include "lattice/utils/errors.h"

namespace fhe::demos::quivane {

using lattice::Sprintf;
using Clock = std::chrono::steady_clock;

const std::vector<quote>& builtinQuotes() {
  static const std::vector<quote> quotes = {{"JQ1", 84, 86}, {"JQ2", 85, 87}, {"JQ3", 83, 85}};
  return quotes;
}

std::vector<encQuote> encryptQuotes(const Encryptor& encryptor, std::span<const quote> quotes) {
  std::vector<encQuote> out;
  out.reserve(quotes.size());
  for (const auto& q : quotes) {
    EncryptedByte bid = encryptByte(encryptor, q.bid);
    EncryptedByte ask = encryptByte(encryptor, q.ask);
    // The maker name is copied and both encrypted prices are moved into the new encQuote.
    out.push_back(encQuote{q.maker, std::move(bid), std::move(ask)});
  }
  return out;
}

std::optional<size_t> findBest(Context& ctx, std::span<const encQuote> quotes, Side side, std::ostream& out,
                               std::ostream& err) {
  // An empty list panics, because there would be no index 0 to return.
  if (quotes.empty()) lattice::Panicf("quivane: no quotes to choose from");
  const bool bids = side == Side::Bid;
  out << (bids ? "Finding best bid (highest)...\n" : "Finding best ask (lowest)...\n") << std::flush;
  const auto start = Clock::now();
  // Makes quotes.size() − 1 comparisons; a single quote makes none and returns 0.
  size_t best = 0;
  for (size_t i = 1; i < quotes.size(); ++i) {
    const auto cmpStart = Clock::now();
    // With the built-in bids 84, 85 and 83, JQ2 > JQ1 makes index 1 the leader and JQ3 > JQ2
    // fails, so JQ2 wins. With the asks 86, 87 and 85, JQ2 < JQ1 fails and JQ3 < JQ1 makes JQ3 the
    // leader.
    auto better = bids ? gtEncrypted(ctx.evaluator, quotes[i].encBid, quotes[best].encBid)
                       : ltEncrypted(ctx.evaluator, quotes[i].encAsk, quotes[best].encAsk);
    if (!better) {
      err << "error: " << better.error().Message() << '\n' << std::flush;
      return std::nullopt;
    }
    // The leader index is a plain value, so each outcome has to be decrypted before the next
    // comparison can pick its operand.
    const bool won = ctx.decryptor.Decrypt(*better);
    out << Sprintf("  %s %s %s: %s (%s)\n", quotes[i].maker.c_str(), bids ? ">" : "<", quotes[best].maker.c_str(),
                   won ? "true" : "false", cli::Since(cmpStart).c_str())
        << std::flush;
    if (won) best = i;
  }
  out << (bids ? "Best bid found (" : "Best ask found (") << cli::Since(start) << ")\n\n" << std::flush;
  return best;
}

int runQuotes(Context& ctx, std::span<const quote> quotes, std::ostream& out, std::ostream& err) {
  for (const auto& q : quotes) out << Sprintf("  %s: bid $%d / ask $%d\n", q.maker.c_str(), q.bid, q.ask);
  out << '\n' << std::flush;

  out << "Encrypting quotes...\n" << std::flush;
  const auto start = Clock::now();
  const std::vector<encQuote> encQuotes = encryptQuotes(ctx.encryptor, quotes);
  out << "Encryption done (" << cli::Since(start) << ")\n\n" << std::flush;

  const auto bestBid = findBest(ctx, encQuotes, Side::Bid, out, err);
  if (!bestBid) return 1;
  const auto bestAsk = findBest(ctx, encQuotes, Side::Ask, out, err);
  if (!bestAsk) return 1;

  const uint8_t bid = decryptByte(ctx.decryptor, encQuotes[*bestBid].encBid);
  const uint8_t ask = decryptByte(ctx.decryptor, encQuotes[*bestAsk].encAsk);
  // ask − bid is computed as int and the cast wraps it into 0..255: a bid of 90 and an ask of 85
  // give −5, printed as 251.
  out << "--- Result ---\n"
      << Sprintf("Best bid: %s @ $%d\n", encQuotes[*bestBid].maker.c_str(), bid)
      << Sprintf("Best ask: %s @ $%d\n", encQuotes[*bestAsk].maker.c_str(), ask)
      << Sprintf("Spread: $%d\n", static_cast<uint8_t>(ask - bid))
      << "\nNote: losing quotes were never decrypted.\n"
      << std::flush;
  return 0;
}

int run(std::ostream& out, std::ostream& err) {
  // The lambda runs the search on the built-in quotes with the Context that RunScenario supplies.
  return RunScenario("=== FHE Private quivane Demo ===", "Select best bid/ask from encrypted quotes", out, err,
                     [&](Context& c) { return runQuotes(c, builtinQuotes(), out, err); });
}

}  // namespace fhe::demos::quivane
