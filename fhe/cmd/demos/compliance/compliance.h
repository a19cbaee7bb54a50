// Portfolio limit checks on encrypted weights: every position at most 25% (check 1)
// and the total exposure below 80% (check 2). The weights stay encrypted; only the two
// verdicts and, for verification, the encrypted total are decrypted.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fhe/cmd/demos/harness/harness.h"
#include "lattice/utils/errors.h"

namespace fhe::demos::compliance {

// The width of every encrypted value.
inline constexpr int valueBits = 8;
static_assert(std::tuple_size_v<EncryptedByte> == valueBits);

// One holding: its weight in percent of the portfolio.
struct position {
  std::string name;
  uint8_t weight = 0;
};

// The built-in portfolio: five positions, 75% in all.
const std::vector<position>& builtinPortfolio();

inline constexpr uint8_t positionLimit = 25;  // per position, inclusive
inline constexpr uint8_t totalLimit = 80;     // total exposure, exclusive

// weight <= limit for every weight, ANDed in order into a verdict that starts as a
// fresh encryption of true; writes and flushes "  <name> checked (<time>)" after each
// position (names[k] names weights[k]): 38 bootstraps a position. The first gate error unchanged.
lattice::Result<Ciphertext> allAtMost(Evaluator& eval, const Encryptor& encryptor, std::span<const std::string> names,
                                      std::span<const EncryptedByte> weights, const EncryptedByte& limit,
                                      std::ostream& out);

// Check 1 with its heading and its verdict line; the decrypted verdict. On a gate error
// writes "error: <text>" to err and returns nothing.
std::optional<bool> checkEachPosition(Context& ctx, std::span<const position> positions,
                                      std::span<const EncryptedByte> weights, const EncryptedByte& limit,
                                      std::ostream& out, std::ostream& err);

struct TotalCheck {
  bool belowLimit = false;  // the decrypted total < 80
  EncryptedByte total;      // the sum of the weights modulo 256
};

// Check 2 with its heading, one line per addition and its verdict line: the total runs
// from the first weight through ripple-carry additions of the others (a fresh zero for
// no weights) and is compared with a fresh encryption of 80. On a gate error writes
// "error adding: <text>" (an addition) or "error: <text>" (the comparison) to err and
// returns nothing.
std::optional<TotalCheck> checkTotal(Context& ctx, std::span<const EncryptedByte> weights, std::ostream& out,
                                     std::ostream& err);

// Everything after the set-up: the portfolio in the clear, its encryption, both checks,
// the verification line and the result. Returns the exit status: 0 after the report
// (whatever the verdicts), 1 after a gate error.
int runChecks(Context& ctx, std::span<const position> positions, std::ostream& out, std::ostream& err);

// The whole program on the built-in portfolio: the title lines, the set-up, runChecks.
int run(std::ostream& out, std::ostream& err);

}  // namespace fhe::demos::compliance
