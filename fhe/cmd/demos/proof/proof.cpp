/*
 * Runs the two-part compliance check. runProof prints the data in the clear, then encrypts each
 * position's weight and entity. It passes the weights to proveDiversification and the entities to
 * screenSanctions. Each proof folds its per-position tests into one encrypted boolean with AND,
 * and only that boolean is decrypted. A gate error inside a proof is written to err and turns into
 * an empty optional, which makes runProof stop with status 1 before anything later runs. Because
 * weights and entities are built in the same order as positions, index k in either refers to
 * positions[k].
 */
#include "fhe/cmd/demos/proof/proof.h"

#include <chrono>
#include <ostream>

#include "cli/cli.h"
#include "fhe/cmd/demos/compliance/compliance.h"

namespace fhe::demos::proof {

using lattice::Result;
using lattice::Sprintf;
using Clock = std::chrono::steady_clock;

namespace {

// Lowercase text for the per-proof Result lines; the final summary uses label's PASS/FAIL instead.
const char* boolText(bool b) { return b ? "true" : "false"; }

// The flush makes the message appear as soon as it is written.
void printError(std::ostream& err, const lattice::Error& e) { err << "error: " << e.Message() << '\n' << std::flush; }

}  // namespace

// Built once on first call as a function-local static, so the returned reference stays valid for
// the whole program. The weights 20, 18, 15, 12 and 10 are all at most 25, and the entities 11
// through 55 share nothing with 99, 88 and 77, so both proofs pass.
const std::vector<position>& builtinPortfolio() {
  static const std::vector<position> portfolio = {
      {"AAPL", 20, 11}, {"MSFT", 18, 22}, {"NVDA", 15, 33}, {"GOOG", 12, 44}, {"AMZN", 10, 55},
  };
  return portfolio;
}

const std::vector<uint8_t>& builtinSanctioned() {
  static const std::vector<uint8_t> ids = {99, 88, 77};
  return ids;
}

const char* label(bool verdict) { return verdict ? "PASS" : "FAIL"; }

// An empty span gives "[]". A space goes before every element but the first. The uint8_t is
// promoted to int by std::to_string, so it prints as a number, not a character.
std::string listText(std::span<const uint8_t> ids) {
  std::string s = "[";
  for (size_t k = 0; k < ids.size(); ++k) {
    if (k > 0) s += ' ';
    s += std::to_string(ids[k]);
  }
  return s + "]";
}

Result<Ciphertext> equalEncrypted(Evaluator& eval, const Encryptor& encryptor, const EncryptedByte& a,
                                  const EncryptedByte& b) {
  // Starting from true makes the fold neutral. Per bit, XOR is 1 where the bits differ, NOT turns
  // that into a match, and AND keeps the running result. For 89 against 88 only bit 0 differs, so
  // the result turns false at i = 0 and stays false.
  Ciphertext equal = encryptor.Encrypt(true);
  for (int i = 0; i < valueBits; ++i) {
    auto differ = eval.XOR(a[i], b[i]);
    // Returns the failed Result itself, so its error reaches the caller unchanged.
    if (!differ) return differ;
    auto next = eval.AND(equal, eval.NOT(*differ));
    if (!next) return next;
    equal = std::move(*next);
  }
  return equal;
}

std::optional<bool> proveDiversification(Context& ctx, std::span<const position> positions,
                                         std::span<const EncryptedByte> weights, std::ostream& out,
                                         std::ostream& err) {
  out << "Proof 1: No position exceeds 25%...\n" << std::flush;
  const auto start = Clock::now();
  const EncryptedByte limit = encryptByte(ctx.encryptor, positionLimit);
  // allAtMost takes the names apart from the weights, so they are copied in the same order as the
  // weights.
  std::vector<std::string> names;
  for (const auto& p : positions) names.push_back(p.name);
  // A weight passes when NOT(25 < weight), which is weight <= 25.
  auto allUnder = compliance::allAtMost(ctx.evaluator, ctx.encryptor, names, weights, limit, out);
  if (!allUnder) {
    printError(err, allUnder.error());
    return std::nullopt;
  }
  // Only the folded verdict is decrypted; no single weight ever is.
  const bool verdict = ctx.decryptor.Decrypt(*allUnder);
  out << Sprintf("  Result: %s (%s)\n\n", boolText(verdict), cli::Since(start).c_str()) << std::flush;
  return verdict;
}

std::optional<bool> screenSanctions(Context& ctx, std::span<const position> positions,
                                    std::span<const EncryptedByte> entities, std::span<const uint8_t> sanctioned,
                                    std::ostream& out, std::ostream& err) {
  out << "Proof 2: No sanctioned counterparty...\n" << std::flush;
  const auto start = Clock::now();
  // Starts true, so an empty sanctions list or an empty entity list proves clean.
  Ciphertext noSanctioned = ctx.encryptor.Encrypt(true);
  // Identifier-major order: every entity is tested against 99, then every entity against 88, and
  // so on. Each identifier is encrypted once and reused for every entity.
  for (uint8_t id : sanctioned) {
    const EncryptedByte encID = encryptByte(ctx.encryptor, id);
    for (size_t k = 0; k < entities.size(); ++k) {
      const auto pairStart = Clock::now();
      // positions must hold at least entities.size() elements, because positions[k] is printed for
      // each entity.
      auto equal = equalEncrypted(ctx.evaluator, ctx.encryptor, entities[k], encID);
      if (!equal) {
        printError(err, equal.error());
        return std::nullopt;
      }
      // One matching pair makes the verdict false, and ANDing keeps it false for every later pair.
      auto next = ctx.evaluator.AND(noSanctioned, ctx.evaluator.NOT(*equal));
      if (!next) {
        printError(err, next.error());
        return std::nullopt;
      }
      noSanctioned = std::move(*next);
      out << Sprintf("  %s vs entity %d (%s)\n", positions[k].name.c_str(), id, cli::Since(pairStart).c_str())
          << std::flush;
    }
  }
  const bool verdict = ctx.decryptor.Decrypt(noSanctioned);
  out << Sprintf("  Result: %s (%s)\n\n", boolText(verdict), cli::Since(start).c_str()) << std::flush;
  return verdict;
}

int runProof(Context& ctx, std::span<const position> positions, std::span<const uint8_t> sanctioned,
             std::ostream& out, std::ostream& err) {
  out << "Portfolio (shown for verification):\n";
  for (const auto& p : positions) out << Sprintf("  %s: %d%% (entity %d)\n", p.name.c_str(), p.weight, p.entityID);
  out << "Sanctioned entities: " << listText(sanctioned) << "\n\n" << std::flush;

  out << "Encrypting portfolio...\n" << std::flush;
  const auto start = Clock::now();
  std::vector<EncryptedByte> weights, entities;
  // Weight and entity are encrypted in the same loop, which keeps the two vectors index-aligned
  // with positions.
  for (const auto& p : positions) {
    weights.push_back(encryptByte(ctx.encryptor, p.weight));
    entities.push_back(encryptByte(ctx.encryptor, p.entityID));
  }
  out << "Encryption done (" << cli::Since(start) << ")\n\n" << std::flush;

  const auto diversified = proveDiversification(ctx, positions, weights, out, err);
  // Only an error stops the run here; a failed proof 1 still goes on to proof 2.
  if (!diversified) return 1;
  const auto clean = screenSanctions(ctx, positions, entities, sanctioned, out, err);
  if (!clean) return 1;

  // The exit status is 0 even when either verdict is FAIL.
  out << "--- Result ---\n"
      << Sprintf("Compliance proof: %s (portfolio data remained encrypted)\n", label(*diversified && *clean))
      << Sprintf("  Diversification (max < 25%%): %s\n", label(*diversified))
      << Sprintf("  Sanctions screening: %s\n", label(*clean)) << std::flush;
  return 0;
}

int run(std::ostream& out, std::ostream& err) {
  // The lambda runs the proof on the built-in data with the Context that RunScenario supplies.
  return RunScenario("=== FHE Compliance Proof Demo ===", "Prove compliance without revealing portfolio data", out, err,
                     [&](Context& c) { return runProof(c, builtinPortfolio(), builtinSanctioned(), out, err); });
}

}  // namespace fhe::demos::proof
