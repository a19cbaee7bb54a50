/*
 * Checks an encrypted portfolio against two limits without showing the checker any holding. Each
 * encrypted weight is compared with an encrypted per-position limit, and the results are ANDed
 * into one encrypted bit. The weights are also summed under encryption and the sum compared with
 * the total limit. Only the two verdict bits, plus the encrypted total as a demo check, are
 * decrypted. runChecks prints the plain portfolio, encrypts it, and runs the two checks in order,
 * returning 1 at the first error.
 */
#include "fhe/cmd/demos/compliance/compliance.h"

#include <chrono>
#include <ostream>

#include "cli/cli.h"

namespace fhe::demos::compliance {

using lattice::Result;
using lattice::Sprintf;
using lattice::Unexpected;
using Clock = std::chrono::steady_clock;

namespace {

const char* boolText(bool b) { return b ? "true" : "false"; }

}  // namespace

// Built on first use and kept for the rest of the program. The weights sum to 20 + 18 + 15 + 12 +
// 10 = 75.
const std::vector<position>& builtinPortfolio() {
  static const std::vector<position> portfolio = {
      {"AAPL", 20}, {"MSFT", 18}, {"NVDA", 15}, {"GOOG", 12}, {"AMZN", 10},
  };
  return portfolio;
}

Result<Ciphertext> allAtMost(Evaluator& eval, const Encryptor& encryptor, std::span<const std::string> names,
                             std::span<const EncryptedByte> weights, const EncryptedByte& limit, std::ostream& out) {
  // Starts from an encryption of true, the identity of AND, so no weights give true. names and
  // weights are read by the same index k, so names needs at least as many entries as weights.
  Ciphertext all = encryptor.Encrypt(true);
  for (size_t k = 0; k < weights.size(); ++k) {
    const auto start = Clock::now();
    auto within = leEncrypted(eval, weights[k], limit);
    // The first error returns as is, and the partial AND is dropped.
    if (!within) return within;
    auto next = eval.AND(all, *within);
    if (!next) return next;
    // The running conjunction is replaced, not copied, on each step.
    all = std::move(*next);
    out << Sprintf("  %s checked (%s)\n", names[k].c_str(), cli::Since(start).c_str()) << std::flush;
  }
  return all;
}

std::optional<bool> checkEachPosition(Context& ctx, std::span<const position> positions,
                                      std::span<const EncryptedByte> weights, const EncryptedByte& limit,
                                      std::ostream& out, std::ostream& err) {
  out << "Check 1: Each position <= 25%...\n" << std::flush;
  const auto start = Clock::now();
  std::vector<std::string> names;
  for (const auto& p : positions) names.push_back(p.name);
  auto all = allAtMost(ctx.evaluator, ctx.encryptor, names, weights, limit, out);
  if (!all) {
    err << "error: " << all.error().Message() << '\n' << std::flush;
    return std::nullopt;
  }
  // Only the combined bit is decrypted, so which position failed stays hidden.
  const bool verdict = ctx.decryptor.Decrypt(*all);
  out << Sprintf("  Diversification: %s (%s)\n\n", boolText(verdict), cli::Since(start).c_str()) << std::flush;
  return verdict;
}

std::optional<TotalCheck> checkTotal(Context& ctx, std::span<const EncryptedByte> weights, std::ostream& out,
                                     std::ostream& err) {
  out << "Check 2: Total exposure < 80%...\n" << std::flush;
  // No weights give an encrypted 0 as total. Otherwise the total starts as weights[0], and each
  // later weight is added to it.
  EncryptedByte total = weights.empty() ? encryptByte(ctx.encryptor, 0) : weights[0];
  for (size_t k = 1; k < weights.size(); ++k) {
    const auto start = Clock::now();
    auto sum = addBytes(ctx.evaluator, ctx.encryptor, total, weights[k]);
    if (!sum) {
      err << "error adding: " << sum.error().Message() << '\n' << std::flush;
      return std::nullopt;
    }
    total = std::move(*sum);
    // Positions are numbered from 1, so k = 1, the first addition, prints "Added position 2".
    out << Sprintf("  Added position %d (%s)\n", static_cast<int>(k + 1), cli::Since(start).c_str()) << std::flush;
  }
  const auto start = Clock::now();
  // The total limit is encrypted here, once per check, so the comparison runs on two ciphertexts.
  const EncryptedByte limit = encryptByte(ctx.encryptor, totalLimit);
  auto below = ltEncrypted(ctx.evaluator, total, limit);
  if (!below) {
    err << "error: " << below.error().Message() << '\n' << std::flush;
    return std::nullopt;
  }
  const bool verdict = ctx.decryptor.Decrypt(*below);
  out << Sprintf("  Total < 80%%: %s (%s)\n\n", boolText(verdict), cli::Since(start).c_str()) << std::flush;
  // The encrypted total is returned with the verdict so runChecks can decrypt it for the
  // verification line.
  return TotalCheck{verdict, std::move(total)};
}

int runChecks(Context& ctx, std::span<const position> positions, std::ostream& out, std::ostream& err) {
  // Plain exposure, summed only for the printout. The built-in portfolio gives 75.
  int exposure = 0;
  for (const auto& p : positions) {
    out << Sprintf("  %s: %d%%\n", p.name.c_str(), p.weight);
    exposure += p.weight;
  }
  out << Sprintf("  Total exposure: %d%%\n\n", exposure) << std::flush;

  out << "Encrypting portfolio positions...\n" << std::flush;
  auto start = Clock::now();
  std::vector<EncryptedByte> weights;
  weights.reserve(positions.size());
  for (const auto& p : positions) weights.push_back(encryptByte(ctx.encryptor, p.weight));
  // One encrypted per-position limit is shared by every comparison of check 1.
  const EncryptedByte limit = encryptByte(ctx.encryptor, positionLimit);
  out << "Encryption done (" << cli::Since(start) << ")\n\n" << std::flush;

  const auto check1 = checkEachPosition(ctx, positions, weights, limit, out, err);
  // Check 2 runs only after check 1 produced a verdict. Either failure ends the run with status 1,
  // after the error was written to err.
  if (!check1) return 1;
  const auto check2 = checkTotal(ctx, weights, out, err);
  if (!check2) return 1;

  // For the built-in portfolio the decrypted total is 75, matching the plain sum printed earlier.
  out << Sprintf("  (Verification: encrypted total decrypts to %d%%)\n\n",
                 decryptByte(ctx.decryptor, check2->total));
  // Compliant only if both verdicts are true. With the built-in weights, each is within the
  // per-position limit and 75 is below 80, so this prints true.
  out << "--- Result ---\n"
      << "Portfolio compliant: " << boolText(*check1 && check2->belowLimit) << '\n'
      << "(Holdings were never revealed to the compliance engine)\n"
      << std::flush;
  return 0;
}

int run(std::ostream& out, std::ostream& err) {
  return RunScenario("=== FHE Programmable Compliance Demo ===", "Verify SEC diversification on encrypted portfolio",
                     out, err, [&](Context& c) { return runChecks(c, builtinPortfolio(), out, err); });
}

}  // namespace fhe::demos::compliance
