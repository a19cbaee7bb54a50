// Key-holder accounts, kept in the framework's database.
//
// An account has a name, one share index in [0, shares) (one holder per share) and the
// SHA-256 digest of its bearer token. The token itself (32 bytes from the system's
// cryptographic source, as 64 hexadecimal digits) is handed out once by Add and never
// stored, logged or shown again. Authentication compares the digest of a presented token
// with every account's digest in constant time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lattice/utils/errors.h"
#include "webapp/database.h"

namespace webapp {

struct Holder {
  std::string name;
  int share = 0;
  std::string createdAt;
};

class Holders {
 public:
  // Accounts over db (which must outlive this), share indexes in [0, shares).
  Holders(Database& db, int shares) : db_(db), shares_(shares) {}

  // Creates the table when the database has none.
  lattice::Error Init();

  // Creates an account and returns its token. A name is 1 to 64 characters of letters,
  // digits and "._@-".
  lattice::Result<std::string> Add(std::string_view name, int64_t share);
  // Every account in share order; no token or digest leaves this call.
  lattice::Result<std::vector<Holder>> List();
  // The account whose token this is, or none.
  lattice::Result<std::optional<Holder>> Authenticate(std::string_view token);

  int Shares() const { return shares_; }

 private:
  Database& db_;
  int shares_;
};

}  // namespace webapp
