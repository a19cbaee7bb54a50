// The vault's key holders: accounts of the framework, each assigned one of the master
// secret's key shares, one holder per share. The assignment is the vault's table
// key_shares in the framework's database, beside the accounts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lattice/utils/errors.h"
#include "webapp/webapp.h"

namespace murello {

struct KeyHolder {
  std::string name;
  int64_t share = 0;
  std::string createdAt;
};

class KeyHolders {
 public:
  // Holders of share indexes in [0, shares), over db and its accounts (which must outlive this).
  KeyHolders(webapp::Database& db, webapp::Accounts& accounts, int shares) : db_(db), accounts_(accounts), shares_(shares) {}

  // Creates the table when absent, refuses one of another shape, and moves the shares of
  // a database made when accounts and shares shared one table into it.
  lattice::Error Init();

  // Whether name may be a holder's name and share one of shares: Add's checks of its
  // arguments, which need no database.
  static lattice::Error Check(std::string_view name, int64_t share, int shares);

  // Makes name an account holding share, hands its token to deliver, and commits only
  // once deliver succeeded: every way out leaves either no holder or one whose token
  // was delivered. A name is 1 to 64 characters of letters, digits and "._@-".
  lattice::Error Add(std::string_view name, int64_t share, const std::function<lattice::Error(const std::string& token)>& deliver);
  // Every holder in share order; no token or digest leaves this call.
  lattice::Result<std::vector<KeyHolder>> List();
  // The share the account of this name holds, or none.
  lattice::Result<std::optional<int64_t>> ShareOf(std::string_view name);

  int Shares() const { return shares_; }

 private:
  webapp::Database& db_;
  webapp::Accounts& accounts_;
  int shares_;
};

}  // namespace murello
