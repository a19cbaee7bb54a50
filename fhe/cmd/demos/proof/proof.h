// A compliance proof over an encrypted portfolio: no position above 25% (proof 1) and
// no counterparty on the sanctions list (proof 2), by encrypted comparisons and
// encrypted equality tests. Only the two verdicts are decrypted.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fhe/cmd/demos/harness/harness.h"
#include "lattice/utils/errors.h"

namespace fhe::demos::proof {

// The width of every encrypted value.
inline constexpr int valueBits = 8;
static_assert(std::tuple_size_v<EncryptedByte> == valueBits);

// One holding: its weight in percent and its counterparty.
struct position {
  std::string name;
  uint8_t weight = 0;
  uint8_t entityID = 0;
};

// The built-in portfolio (five positions, none above 25%, none sanctioned) and the
// sanctions list 99, 88, 77.
const std::vector<position>& builtinPortfolio();
const std::vector<uint8_t>& builtinSanctioned();

inline constexpr uint8_t positionLimit = 25;  // inclusive

// "PASS" for true, "FAIL" for false.
const char* label(bool verdict);

// The list as "[99 88 77]".
std::string listText(std::span<const uint8_t> ids);

// a == b bit by bit: a fresh encryption of true ANDed with NOT(XOR) of every bit pair,
// 16 bootstraps. The first gate error unchanged.
lattice::Result<Ciphertext> equalEncrypted(Evaluator& eval, const Encryptor& encryptor, const EncryptedByte& a,
                                           const EncryptedByte& b);

// Proof 1 with its heading, one line per position and its result line: every weight
// at most 25 (encrypted inside the proof's time). The decrypted verdict; on a gate
// error writes "error: <text>" to err and returns nothing.
std::optional<bool> proveDiversification(Context& ctx, std::span<const position> positions,
                                         std::span<const EncryptedByte> weights, std::ostream& out,
                                         std::ostream& err);

// Proof 2 likewise: for each sanctioned identifier in order (encrypted once), each
// entity in order is tested for equality and the verdict, a fresh true, keeps
// NOT(equal); one line per pair. The decrypted verdict, or nothing after "error: <text>"
// on err.
std::optional<bool> screenSanctions(Context& ctx, std::span<const position> positions,
                                    std::span<const EncryptedByte> entities, std::span<const uint8_t> sanctioned,
                                    std::ostream& out, std::ostream& err);

// Everything after the set-up: the data shown for verification, its encryption, both
// proofs and the result. Returns the exit status: 0 after the report (whatever the
// verdicts), 1 after a gate error.
int runProof(Context& ctx, std::span<const position> positions, std::span<const uint8_t> sanctioned,
             std::ostream& out, std::ostream& err);

// The whole program on the built-in data: the title lines, the set-up, runProof.
int run(std::ostream& out, std::ostream& err);

}  // namespace fhe::demos::proof
