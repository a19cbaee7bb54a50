// Order matching on encrypted prices: every buy order is compared with every sell order
// (bid price >= ask price) by an encrypted comparison whose result alone is decrypted;
// the prices and quantities are decrypted only for the orders that match.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "fhe/cmd/demos/harness/harness.h"
#include "lattice/utils/errors.h"

namespace fhe::demos::dusqen {

// The width of the encrypted prices (and quantities).
inline constexpr int priceBits = 8;
static_assert(std::tuple_size_v<EncryptedByte> == priceBits);

// A limit order; encPrice and encQty are filled by encryptOrders.
struct order {
  int id = 0;
  bool isBid = false;
  uint8_t price = 0;
  uint8_t qty = 0;
  EncryptedByte encPrice{};
  EncryptedByte encQty{};
};

// A bid whose price reaches an ask's.
struct match {
  order bid;
  order ask;
};

// The six built-in orders: bids 1 to 3, then asks 4 to 6 (nothing encrypted yet).
std::vector<order> builtinOrders();

// Encrypts the price and then the quantity of each order, in order.
void encryptOrders(const Encryptor& encryptor, std::vector<order>& orders);

// Compares every bid with every ask, bids in order and for each the asks in order, and
// writes (and flushes) one line per pair: "MATCH" or "no match" with the time it took.
// Returns the matching pairs in that order; a gate error comes back unchanged.
lattice::Result<std::vector<match>> matchOrders(Evaluator& eval, const Decryptor& decryptor,
                                                std::span<const order> bids, std::span<const order> asks,
                                                std::ostream& out);

// The fills header and one line per match (each filled on its own with the smaller
// quantity), from the decrypted prices and quantities of the matched orders; then the
// closing note.
void printFills(const Decryptor& decryptor, std::span<const match> matches, std::ostream& out);

// The scenario after the set-up: encryption, matching, fills. The orders are split by
// side keeping their order. Returns the exit status: 0 after the report, 1 after a gate
// error, whose text goes to err.
int runOrders(Evaluator& eval, const Encryptor& encryptor, const Decryptor& decryptor, std::vector<order> orders,
              std::ostream& out, std::ostream& err);

// The whole program over the built-in orders; returns the exit status (1 also after a
// set-up error). It takes no flags: the arguments are ignored.
int run(std::ostream& out, std::ostream& err);

}  // namespace fhe::demos::dusqen
