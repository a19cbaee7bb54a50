// Best-quote selection over encrypted prices: the highest bid and the lowest ask among
// the makers' quotes. Each comparison's outcome is decrypted, so the winners are known;
// of the prices only the two winning ones are decrypted.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fhe/cmd/demos/harness/harness.h"

namespace fhe::demos::quivane {

// The width of every encrypted price.
inline constexpr int priceBits = 8;
static_assert(std::tuple_size_v<EncryptedByte> == priceBits);

struct quote {
  std::string maker;
  uint8_t bid = 0;
  uint8_t ask = 0;
};

struct encQuote {
  std::string maker;
  EncryptedByte encBid;
  EncryptedByte encAsk;
};

// The built-in quotes of JQ1, JQ2 and JQ3.
const std::vector<quote>& builtinQuotes();

// Each quote's bid, then its ask, encrypted; in order.
std::vector<encQuote> encryptQuotes(const Encryptor& encryptor, std::span<const quote> quotes);

enum class Side { Bid, Ask };

// The index of the best bid (highest) or best ask (lowest), with the heading, one line
// per comparison and the closing line. The first quote starts as best; each later one
// replaces it only when strictly better, so a tie keeps the earlier quote. On a gate
// error writes "error: <text>" to err and returns nothing. quotes must not be empty.
std::optional<size_t> findBest(Context& ctx, std::span<const encQuote> quotes, Side side, std::ostream& out,
                               std::ostream& err);

// Everything after the set-up: the quotes, their encryption, both searches and the
// result with the spread (ask minus bid modulo 256). Returns the exit status: 0 after
// the report, 1 after a gate error. quotes must not be empty.
int runQuotes(Context& ctx, std::span<const quote> quotes, std::ostream& out, std::ostream& err);

// The whole program on the built-in quotes: the title lines, the set-up, runQuotes.
int run(std::ostream& out, std::ostream& err);

}  // namespace fhe::demos::quivane
