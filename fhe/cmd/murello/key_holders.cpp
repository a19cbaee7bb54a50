/*
 * Keeps the key_shares table that pairs framework accounts with share indexes. Init must run
 * first, to create the table or move shares out of an older one. Add then writes the account and
 * its share in one transaction, and List and ShareOf read them back. Init, List and ShareOf hold
 * db_.Lock() for their whole run, while Add works inside a transaction from db_.Begin().
 */
#include "fhe/cmd/murello/key_holders.h"

namespace murello {

using lattice::Error;
using lattice::Errorf;
using lattice::Unexpected;
using webapp::Statement;

Error KeyHolders::Init() {
  auto lock = db_.Lock();
  // The name key and the UNIQUE share give the table itself Add's rule of one holder per name and
  // per share.
  if (Error err = db_.Exec(
          "CREATE TABLE IF NOT EXISTS key_shares ("
          " name TEXT PRIMARY KEY NOT NULL REFERENCES accounts (name) ON DELETE CASCADE,"
          " share INTEGER NOT NULL UNIQUE)")) {
    return err;
  }
  if (Error err = db_.CheckColumns("key_shares", {"name", "share"})) return err;
  // Earlier databases kept the share in the account's own row of table holders; the
  // framework has taken the accounts from it, the shares move here and the table goes,
  // all at once.
  auto legacy = db_.HasTable("holders");
  if (!legacy) return legacy.error();
  if (!*legacy) return {};
  auto tx = db_.Begin();
  if (!tx) return tx.error();
  // INSERT OR IGNORE skips rows whose name or share is already in key_shares, so existing rows do
  // not make the move fail; the insert and the drop run inside the transaction begun above.
  if (Error err = db_.Exec(
          "INSERT OR IGNORE INTO key_shares (name, share) SELECT name, share FROM holders;"
          "DROP TABLE holders")) {
    return err.Wrapf("key holders of an earlier version: %w");
  }
  return tx->Commit();
}

Error KeyHolders::Check(std::string_view name, int64_t share, int shares) {
  if (!webapp::ValidAccountName(name)) return Errorf("holder name must be 1 to 64 letters, digits or ._@-");
  // Example: with shares 5, share 4 passes, while share 5 or -1 fails with "share must be in
  // 0..4".
  if (share < 0 || share >= shares) return Errorf("share must be in 0..%d", shares - 1);
  return {};
}

Error KeyHolders::Add(std::string_view name, int64_t share, const std::function<Error(const std::string&)>& deliver) {
  if (Error err = Check(name, share, shares_)) return err;

  auto tx = db_.Begin();
  if (!tx) return tx.error();
  auto existing = accounts_.Find(name);
  if (!existing) return existing.error();
  if (*existing) return Errorf("holder %s already exists", std::string(name).c_str());
  {
    Statement q = db_.Prepare("SELECT name FROM key_shares WHERE share = ?1");
    q.Bind(1, share);
    // Any row found means the share is taken, and returning here leaves the transaction
    // uncommitted.
    if (q.Step()) return Errorf("share %lld already has a holder", static_cast<long long>(share));
    if (q.Err()) return q.Err();
  }
  auto token = accounts_.Add(name);
  if (!token) return token.error();
  Statement ins = db_.Prepare("INSERT INTO key_shares (name, share) VALUES (?1, ?2)");
  ins.Bind(1, name).Bind(2, share);
  if (Error err = ins.Run()) return err;
  if (Error err = deliver(*token)) return err;
  return tx->Commit();
}

lattice::Result<std::vector<KeyHolder>> KeyHolders::List() {
  auto lock = db_.Lock();
  Statement q = db_.Prepare(
      "SELECT a.name, k.share, a.created_at FROM key_shares k JOIN accounts a ON a.name = k.name ORDER BY k.share");
  std::vector<KeyHolder> out;
  while (q.Step()) out.push_back({q.ColumnText(0), q.ColumnInt(1), q.ColumnText(2)});
  if (q.Err()) return Unexpected(q.Err());
  return out;
}

lattice::Result<std::optional<int64_t>> KeyHolders::ShareOf(std::string_view name) {
  auto lock = db_.Lock();
  Statement q = db_.Prepare("SELECT share FROM key_shares WHERE name = ?1");
  q.Bind(1, name);
  std::optional<int64_t> out;
  // At most one row can match, because name is the table's primary key.
  if (q.Step()) out = q.ColumnInt(0);
  if (q.Err()) return Unexpected(q.Err());
  return out;
}

}  // namespace murello
