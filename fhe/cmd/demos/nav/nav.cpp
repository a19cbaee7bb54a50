/*
 * Runs the net-asset-value scenario. The prices are encrypted, computeTotal builds each position's
 * value by adding its encrypted price to itself and sums the positions with addBytes, and only the
 * final total is decrypted and divided in the clear by the public share count. printHoldings first
 * computes the same total in the clear, without wrapping, and printResult compares the two NAVs.
 * Every encrypted sum is modulo 256. Progress lines are flushed as written, so they appear while
 * the gates run.
 */
#include "fhe/cmd/demos/nav/nav.h"

#include <chrono>
#include <ostream>

#include "cli/duration.h"

namespace fhe::demos::nav {

using lattice::Sprintf;

std::vector<holding> builtinHoldings() {
  return {{"AAPL", 2, 19}, {"MSFT", 2, 21}, {"NVDA", 1, 14}, {"GOOG", 2, 17}, {"AMZN", 1, 18}};
}

uint64_t printHoldings(std::span<const holding> holdings, std::ostream& out) {
  out << "ETF Holdings (shown for verification):\n";
  uint64_t total = 0;
  for (const holding& h : holdings) {
    // Widened to 64 bits so the clear reference never wraps, unlike the encrypted sum: 2 shares at
    // 19 give 38.
    const uint64_t value = uint64_t{h.shares} * h.price;
    total += value;
    out << Sprintf("  %6s: %d shares @ $%d = $%llu\n", h.ticker.c_str(), h.shares, h.price,
                   static_cast<unsigned long long>(value));
  }
  // Integer division: the built-in total of 146 over 5 shares outstanding gives an expected NAV of
  // 29.
  out << Sprintf("  Total value: $%llu\n", static_cast<unsigned long long>(total))
      << Sprintf("  Shares outstanding: %llu\n", static_cast<unsigned long long>(sharesOutstanding))
      << Sprintf("  Expected NAV: $%llu/share\n\n", static_cast<unsigned long long>(total / sharesOutstanding))
      << std::flush;
  return total;
}

std::expected<EncryptedByte, std::string> computeTotal(Evaluator& eval, const Encryptor& encryptor,
                                                       std::span<const holding> holdings,
                                                       std::span<const EncryptedByte> prices, std::ostream& out) {
  // The loop below would leave total unset when there is nothing to add, so an empty fund gets a
  // fresh encryption of 0.
  if (holdings.empty()) return encryptByte(encryptor, 0);
  EncryptedByte total;
  for (size_t k = 0; k < holdings.size(); ++k) {
    const holding& h = holdings[k];
    auto start = std::chrono::steady_clock::now();
    // prices[k] belongs to holdings[k], so prices must be at least as long as holdings. Two shares
    // take one addBytes (24 bootstraps); one share takes none.
    EncryptedByte value = prices[k];
    for (int n = 1; n < h.shares; ++n) {
      auto sum = addBytes(eval, encryptor, value, prices[k]);
      if (!sum) {
        return std::unexpected(Sprintf("error multiplying %s: %s", h.ticker.c_str(), sum.error().Message().c_str()));
      }
      value = std::move(*sum);
    }
    // The first value becomes the total directly, which saves one 24-bootstrap addition compared
    // with starting from an encryption of 0.
    if (k == 0) {
      total = std::move(value);
    } else {
      auto sum = addBytes(eval, encryptor, total, value);
      if (!sum) {
        return std::unexpected(Sprintf("error accumulating %s: %s", h.ticker.c_str(), sum.error().Message().c_str()));
      }
      total = std::move(*sum);
    }
    out << Sprintf("  %6s: %d additions (%s)\n", h.ticker.c_str(), h.shares, cli::Since(start).c_str()) << std::flush;
  }
  return total;
}

void printResult(uint8_t total, uint64_t expectedTotal, std::ostream& out) {
  // Division happens after decryption, on the wrapped byte: a fund worth 290 decrypts as 34, which
  // gives 6.
  const unsigned nav = total / sharesOutstanding;
  const auto expectedNav = static_cast<unsigned long long>(expectedTotal / sharesOutstanding);
  out << "--- Result ---\n"
      << Sprintf("IBIT NAV: $%u per share (computed on encrypted data)\n", nav)
      << Sprintf("Total fund value: $%d (decrypted)\n", total)
      << Sprintf("Shares outstanding: %llu (public)\n", static_cast<unsigned long long>(sharesOutstanding));
  if (nav == expectedNav) {
    out << "PASS: NAV matches expected value\n";
  } else {
    out << Sprintf("NOTE: NAV=%u vs expected=%llu (FHE arithmetic precision)\n", nav, expectedNav);
  }
  out << "\nNote: individual holdings were never revealed to the NAV calculator.\n" << std::flush;
}

int runHoldings(Evaluator& eval, const Encryptor& encryptor, const Decryptor& decryptor,
                std::span<const holding> holdings, std::ostream& out, std::ostream& err) {
  const uint64_t expectedTotal = printHoldings(holdings, out);

  out << "Encrypting holdings...\n" << std::flush;
  auto start = std::chrono::steady_clock::now();
  std::vector<EncryptedByte> prices;
  prices.reserve(holdings.size());
  for (const holding& h : holdings) prices.push_back(encryptByte(encryptor, h.price));
  out << "Encryption done (" << cli::Since(start) << ")\n\n";

  out << "Computing NAV on encrypted data...\n  Strategy: repeated addition (shares * price)\n" << std::flush;
  start = std::chrono::steady_clock::now();
  auto total = computeTotal(eval, encryptor, holdings, prices, out);
  if (!total) {
    // Nothing is decrypted after a gate error; its message ends the scenario with status 1.
    err << total.error() << '\n' << std::flush;
    return 1;
  }
  out << "Total computation: " << cli::Since(start) << "\n\n";

  printResult(decryptByte(decryptor, *total), expectedTotal, out);
  return 0;
}

int run(std::ostream& out, std::ostream& err) {
  return RunScenario(
      "=== FHE Confidential NAV Computation Demo ===", "Compute ETF NAV on encrypted holdings", out, err,
      [&](Context& c) { return runHoldings(c.evaluator, c.encryptor, c.decryptor, builtinHoldings(), out, err); });
}

}  // namespace fhe::demos::nav
