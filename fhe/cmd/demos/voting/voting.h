// The shareholder vote tally: every ballot is one encrypted bit, the ballots are added
// one by one into an encrypted 7-bit counter, and only the counter is decrypted.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "fhe/cmd/demos/harness/harness.h"
#include "lattice/utils/errors.h"

namespace fhe::demos::voting {

// The counter's width: counts up to 127, hence at most 127 voters.
inline constexpr int tallyBits = 7;
static_assert(std::tuple_size_v<EncryptedCounter> == tallyBits);

// The votes in the clear. yes < 0: each vote drawn from rng, yes with probability 2/3;
// otherwise the first yes votes are yes, the rest no (yes <= voters).
std::vector<bool> makeVotes(int voters, int yes, std::mt19937_64& rng);

// One fresh encryption per vote, in order.
std::vector<Ciphertext> encryptBallots(const Encryptor& encryptor, const std::vector<bool>& votes);

// A gate error while adding ballot number `ballot` (counted from 1).
struct BallotError {
  int ballot = 0;
  lattice::Error err;
};

// Adds the ballots into tally in order, writing (and flushing) a progress line for the
// first ballot and every tenth.
std::expected<EncryptedCounter, BallotError> tallyBallots(Evaluator& eval, EncryptedCounter tally,
                                                           const std::vector<Ciphertext>& ballots, std::ostream& out);

// The counter's value: bit i set when bit ciphertext i decrypts as true.
int decryptTally(const Decryptor& decryptor, const EncryptedCounter& tally);

// The result lines: the verdict (passed only above half, so a tie fails), the
// threshold, the check against the count made in the clear, the closing note.
void printResult(std::ostream& out, int voters, int yesCount, int expectedYes);

// The whole program over its arguments (without the program name); returns the exit
// status: 0 after the report, 1 after a bad count, a set-up or a gate error, 2 for a
// flag the parser rejects (0 for a help request).
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace fhe::demos::voting
