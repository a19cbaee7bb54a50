// The net asset value of a fund from encrypted prices: each price is multiplied by its
// public share count through repeated encrypted addition, the position values are added
// into an encrypted total (all modulo 256), and only the total is decrypted.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "fhe/cmd/demos/harness/harness.h"

namespace fhe::demos::nav {

// A position of the fund: its share count is public, its price is encrypted.
struct holding {
  std::string ticker;
  uint8_t shares = 0;
  uint8_t price = 0;
};

// The fund's shares outstanding (public).
inline constexpr uint64_t sharesOutstanding = 5;

// The five built-in holdings, AAPL to AMZN: a total of 146.
std::vector<holding> builtinHoldings();

// The holdings with their values, the expected total (computed in the clear, without
// wrapping), the shares outstanding and the expected NAV. Returns the expected total.
uint64_t printHoldings(std::span<const holding> holdings, std::ostream& out);

// The encrypted total of the holdings: each encrypted price added to itself shares - 1
// times, the first holding's value starting the total and every later one added to it,
// with one flushed line per holding. A gate error comes back as the program's message,
// "error multiplying <ticker>: <text>" or "error accumulating <ticker>: <text>".
// Without holdings the total is a fresh encryption of 0.
std::expected<EncryptedByte, std::string> computeTotal(Evaluator& eval, const Encryptor& encryptor,
                                                       std::span<const holding> holdings,
                                                       std::span<const EncryptedByte> prices, std::ostream& out);

// The result lines from the decrypted total: the NAV, the total, the shares
// outstanding, the check against the expected NAV (PASS, or the NOTE line with both
// values) and the closing note.
void printResult(uint8_t total, uint64_t expectedTotal, std::ostream& out);

// The scenario after the set-up. Returns the exit status: 0 after the report, 1 after a
// gate error, whose message goes to err.
int runHoldings(Evaluator& eval, const Encryptor& encryptor, const Decryptor& decryptor,
                std::span<const holding> holdings, std::ostream& out, std::ostream& err);

// The whole program over the built-in holdings; returns the exit status (1 also after a
// set-up error). It takes no flags: the arguments are ignored.
int run(std::ostream& out, std::ostream& err);

}  // namespace fhe::demos::nav
