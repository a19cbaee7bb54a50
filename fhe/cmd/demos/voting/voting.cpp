/*
 * Runs the shareholder vote. run checks -voters and -yes, makes the votes in the clear and counts
 * them, and sets up the FHE context. It then encrypts one bit per ballot, and tallyBallots adds
 * the ballots into an encrypted counter. Only the counter's seven bits are decrypted. The count
 * made in the clear is kept as expectedYes, so printResult can check the decrypted tally against
 * it. Capping voters at 127 keeps the count within the seven-bit counter.
 */
#include "fhe/cmd/demos/voting/voting.h"

#include <chrono>
#include <ostream>

#include "cli/cli.h"

namespace fhe::demos::voting {

using lattice::Sprintf;

std::vector<bool> makeVotes(int voters, int yes, std::mt19937_64& rng) {
  std::vector<bool> votes(static_cast<size_t>(voters));
  if (yes < 0) {
    std::uniform_int_distribution<int> choice(0, 2);
    for (size_t i = 0; i < votes.size(); ++i) votes[i] = choice(rng) != 0;
  } else {
    // The loop also stops at voters, so a yes above voters cannot write past the vector.
    for (int i = 0; i < yes && i < voters; ++i) votes[static_cast<size_t>(i)] = true;
  }
  return votes;
}

std::vector<Ciphertext> encryptBallots(const Encryptor& encryptor, const std::vector<bool>& votes) {
  std::vector<Ciphertext> ballots;
  ballots.reserve(votes.size());
  for (bool v : votes) ballots.push_back(encryptor.Encrypt(v));
  return ballots;
}

std::expected<EncryptedCounter, BallotError> tallyBallots(Evaluator& eval, EncryptedCounter tally,
                                                           const std::vector<Ciphertext>& ballots, std::ostream& out) {
  const int voters = static_cast<int>(ballots.size());
  for (int i = 0; i < voters; ++i) {
    // Prints for ballot 1 and then for every ballot number divisible by 10. With 100 voters that
    // is 1, 10, 20, …, 100, eleven lines.
    if (i == 0 || (i + 1) % 10 == 0) out << Sprintf("  Processing ballot %d/%d...\n", i + 1, voters) << std::flush;
    auto next = addBit(eval, tally, ballots[static_cast<size_t>(i)]);
    // The ballot number is counted from 1, and the partial tally is dropped.
    if (!next) return std::unexpected(BallotError{i + 1, next.error()});
    tally = std::move(*next);
  }
  return tally;
}

// Bit i is worth 2^i: if bits 0, 2 and 6 decrypt as true, the value is 1 + 4 + 64 = 69.
int decryptTally(const Decryptor& decryptor, const EncryptedCounter& tally) {
  int v = 0;
  for (int i = 0; i < tallyBits; ++i) {
    if (decryptor.Decrypt(tally[static_cast<size_t>(i)])) v |= 1 << i;
  }
  return v;
}

void printResult(std::ostream& out, int voters, int yesCount, int expectedYes) {
  const int noCount = voters - yesCount;
  out << "--- Result ---\n";
  // Integer division sets the bar. 100 voters need 51 yes, so 50 fails; 7 voters need 4.
  if (yesCount > voters / 2) {
    out << Sprintf("Vote passed: %d yes, %d no\n", yesCount, noCount);
  } else {
    out << Sprintf("Vote failed: %d yes, %d no\n", yesCount, noCount);
  }
  out << Sprintf("Threshold: >%d (simple majority)\n", voters / 2);
  // A mismatch is only reported; the exit status stays 0.
  out << (yesCount == expectedYes ? "PASS: tally matches expected count\n" : "FAIL: tally mismatch!\n");
  out << "\nNote: individual ballots were never decrypted.\n" << std::flush;
}

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  cli::FlagSet flags("voting");
  const int64_t& votersFlag = flags.Int("voters", 100, "number of shareholders (max 127)");
  const int64_t& yesFlag = flags.Int("yes", -1, "number of yes votes (-1 = random ~67%)");
  // An engaged status ends the run with that value, before anything is written to out.
  if (auto status = flags.ParseOrReport(args, err)) return *status;

  // This check comes before the title lines, so a bad -voters writes nothing to out. A bad -yes is
  // caught after the title.
  if (votersFlag < 2 || votersFlag > 127) {
    err << "error: -voters must be 2..127\n" << std::flush;
    return 1;
  }
  const int voters = static_cast<int>(votersFlag);

  out << "=== FHE Private Shareholder Voting Demo ===\n"
      << "Homomorphic tally without revealing individual votes\n\n"
      << std::flush;

  // The comparison is done on the 64-bit values before narrowing, so a huge -yes is rejected
  // rather than cast.
  if (yesFlag > votersFlag) {
    err << "error: -yes cannot exceed -voters\n" << std::flush;
    return 1;
  }
  // Any negative count asks for a random draw; the check above bounds the others.
  const int yes = yesFlag < 0 ? -1 : static_cast<int>(yesFlag);
  // Seeded from random_device, so each random draw differs from run to run; rng is only used when
  // yes is negative.
  std::mt19937_64 rng(std::random_device{}());
  const std::vector<bool> votes = makeVotes(voters, yes, rng);
  int expectedYes = 0;
  for (bool v : votes) expectedYes += v ? 1 : 0;
  out << Sprintf("Shareholders: %d | Expected: %d yes, %d no\n\n", voters, expectedYes, voters - expectedYes)
      << std::flush;

  std::unique_ptr<Context> ctx = RunSetup("Initializing FHE parameters... ", out, err);
  if (!ctx) return 1;

  out << Sprintf("Encrypting %d ballots...\n", voters) << std::flush;
  auto start = std::chrono::steady_clock::now();
  const std::vector<Ciphertext> ballots = encryptBallots(ctx->encryptor, votes);
  out << "Encryption done (" << cli::Since(start) << ")\n\n" << std::flush;

  EncryptedCounter tally;
  // Every counter bit starts as a fresh encryption of false, so the tally starts at 0.
  for (auto& bit : tally) bit = ctx->encryptor.Encrypt(false);

  out << Sprintf("Tallying %d ballots homomorphically (%d-bit accumulator)...\n", voters, tallyBits) << std::flush;
  start = std::chrono::steady_clock::now();
  auto result = tallyBallots(ctx->evaluator, std::move(tally), ballots, out);
  if (!result) {
    err << Sprintf("error adding ballot %d: %s\n", result.error().ballot, result.error().err.Message().c_str())
        << std::flush;
    return 1;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Whole milliseconds are divided by the voter count: 2345 ms for 100 voters prints 23.4 ms per
  // ballot.
  const auto wholeMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  out << Sprintf("Tally done (%s, %.1fms per ballot)\n\n", cli::FormatDuration(elapsed).c_str(),
                 static_cast<double>(wholeMs) / voters)
      << std::flush;

  printResult(out, voters, decryptTally(ctx->decryptor, *result), expectedYes);
  return 0;
}

}  // namespace fhe::demos::voting
