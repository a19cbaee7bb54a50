// A sealed-bid auction on encrypted amounts: a chain of encrypted comparisons keeps the
// highest bid so far, each comparison's result alone is decrypted, and only the winning
// amount is.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "fhe/cmd/demos/harness/harness.h"
#include "lattice/utils/errors.h"

namespace fhe::demos::auction {

// The width of the encrypted amounts.
inline constexpr int bidBits = 8;
static_assert(std::tuple_size_v<EncryptedByte> == bidBits);

// A sealed bid; encAmount is filled by encryptBids.
struct bid {
  std::string participant;
  uint8_t amount = 0;
  EncryptedByte encAmount{};
};

// The five built-in bids, "Participant 1" to "Participant 5" (nothing encrypted yet).
std::vector<bid> builtinBids();

// Encrypts each amount, in order.
void encryptBids(const Encryptor& encryptor, std::vector<bid>& bids);

// The index of the highest bid: the leader starts as bid 0 and each later bid that is
// strictly greater takes its place, so of equal bids the earlier one leads. Writes (and
// flushes) one line per comparison naming the leader it was compared with. A gate error
// comes back unchanged; without bids the error is "no bids".
lattice::Result<size_t> findWinner(Evaluator& eval, const Decryptor& decryptor, std::span<const bid> bids,
                                   std::ostream& out);

// The scenario after the set-up: the sealed bids, encryption, the tournament, the
// winner. Returns the exit status: 0 after the report, 1 after a gate error, whose text
// goes to err.
int runBids(Evaluator& eval, const Encryptor& encryptor, const Decryptor& decryptor, std::vector<bid> bids,
            std::ostream& out, std::ostream& err);

// The whole program over the built-in bids; returns the exit status (1 also after a
// set-up error). It takes no flags: the arguments are ignored.
int run(std::ostream& out, std::ostream& err);

}  // namespace fhe::demos::auction
