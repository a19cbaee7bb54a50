// Accounts of the application's users, kept in the framework's database, and the
// bearer-token check of the routes that only they may call.
//
// An account has a name and the SHA-256 digest of its bearer token. The token itself
// (32 bytes from the system's cryptographic source, as 64 hexadecimal digits) is handed
// out once by Add and never stored, logged or shown again. Authentication compares the
// digest of a presented token with every account's digest in constant time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lattice/utils/errors.h"
#include "webapp/database.h"
#include "webapp/router.h"

namespace webapp {

struct Account {
  std::string name;
  std::string createdAt;
};

// Whether name is 1 to 64 characters of letters, digits and "._@-".
bool ValidAccountName(std::string_view name);

class Accounts {
 public:
  // Accounts over db, which must outlive this.
  explicit Accounts(Database& db) : db_(db) {}

  // Creates the table when the database has none, refuses one of another shape, and
  // takes in the accounts of a database made before accounts had a table of their own
  // (see accounts.cpp).
  lattice::Error Init();

  // Creates an account and returns its token; inside a Transaction of this thread, the
  // account exists once that commits.
  lattice::Result<std::string> Add(std::string_view name);
  // The account of this name, or none.
  lattice::Result<std::optional<Account>> Find(std::string_view name);
  // Every account in name order; no token or digest leaves this call.
  lattice::Result<std::vector<Account>> List();
  // The account whose token this is, or none.
  lattice::Result<std::optional<Account>> Authenticate(std::string_view token);

 private:
  Database& db_;
};

using AccountAction = std::function<lattice::Error(RequestEvent&, const Account&)>;

// A route's action that only an account may call: a request without a bearer token is
// answered 401 with missing, one whose token belongs to no account 401 "unknown token",
// both before next runs, so nothing of the route's answer reaches them.
Action WithAccount(Accounts& accounts, AccountAction next, std::string missing = "a bearer token is required");

}  // namespace webapp
