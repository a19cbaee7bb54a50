/*
 * Keeps named accounts in a SQLite table that stores only the SHA-256 of each random bearer token
 * Add hands out. Init creates and checks the table and copies rows from a holders table when one
 * exists; Add, Find, List and Authenticate each hold the database lock while their statement runs.
 * WithAccount wraps a request handler so it runs only after the request's bearer token matches an
 * account, answering 401 otherwise.
 */
#include "webapp/accounts.h"

#include <chrono>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sqlite3.h>

#include "webapp/json.h"

namespace webapp {

using lattice::Error;
using lattice::Errorf;
using lattice::Unexpected;

namespace {

// The 32 random bytes become a 64-character lowercase hex token.
constexpr size_t kTokenBytes = 32;

// Returns the raw 32-byte digest, not hex; it is stored as a BLOB and compared byte for byte.
std::string sha256(std::string_view s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

}  // namespace

// Accepts 1 to 64 ASCII letters, digits and the characters . _ @ -; any other byte, including any
// above 127, is refused.
bool ValidAccountName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '@' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Error Accounts::Init() {
  auto lock = db_.Lock();
  if (Error err = db_.Exec(
          "CREATE TABLE IF NOT EXISTS accounts ("
          " name TEXT PRIMARY KEY NOT NULL,"
          " token_sha256 BLOB NOT NULL,"
          " created_at TEXT NOT NULL)")) {
    return err;
  }
  if (Error err = db_.CheckColumns("accounts", {"name", "token_sha256", "created_at"})) return err;
  // Databases of earlier versions kept each account in table holders, beside the key
  // share the application assigned to it. The accounts are copied here (again, harmlessly,
  // at every start while that table exists); the table stays for the application, which
  // takes its own column from it and then drops it.
  auto legacy = db_.HasTable("holders");
  if (!legacy) return legacy.error();
  // With no holders table there is nothing to copy.
  if (!*legacy) return {};
  // OR IGNORE leaves any name already in accounts as it is, rather than failing on the primary
  // key.
  return db_.Exec(
      "INSERT OR IGNORE INTO accounts (name, token_sha256, created_at)"
      " SELECT name, token_sha256, created_at FROM holders");
}

// Returns the plaintext token; only its hash is stored, so it cannot be recovered later.
lattice::Result<std::string> Accounts::Add(std::string_view name) {
  if (!ValidAccountName(name)) return Unexpected(Errorf("account name must be 1 to 64 letters, digits or ._@-"));

  unsigned char raw[kTokenBytes];
  if (RAND_bytes(raw, sizeof raw) != 1) return Unexpected(Errorf("no random bytes for a token"));
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (unsigned char b : raw) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  // Wipes the raw random bytes before returning; the hex token still holds the same value.
  OPENSSL_cleanse(raw, sizeof raw);

  // The lock is taken only after the token is made, so the random and hex work runs outside it.
  auto lock = db_.Lock();
  Statement ins = db_.Prepare("INSERT INTO accounts (name, token_sha256, created_at) VALUES (?1, ?2, ?3)");
  ins.Bind(1, name).BindBlob(2, sha256(token)).Bind(3, FormatTime(std::chrono::system_clock::now()));
  if (Error err = ins.Run()) {
    // SQLite's extended result codes keep the primary code in the low byte; a constraint failure
    // here means the name is already taken.
    if ((ins.Code() & 0xff) == SQLITE_CONSTRAINT) {
      return Unexpected(Errorf("account %s already exists", std::string(name).c_str()));
    }
    return Unexpected(err);
  }
  return token;
}

lattice::Result<std::optional<Account>> Accounts::Find(std::string_view name) {
  auto lock = db_.Lock();
  Statement q = db_.Prepare("SELECT name, created_at FROM accounts WHERE name = ?1");
  q.Bind(1, name);
  std::optional<Account> out;
  // Step gives no row both when there is no match and on error, so Err decides between an empty
  // result and a failure.
  if (q.Step()) out = Account{q.ColumnText(0), q.ColumnText(1)};
  if (q.Err()) return Unexpected(q.Err());
  return out;
}

lattice::Result<std::vector<Account>> Accounts::List() {
  auto lock = db_.Lock();
  Statement q = db_.Prepare("SELECT name, created_at FROM accounts ORDER BY name");
  std::vector<Account> out;
  while (q.Step()) out.push_back({q.ColumnText(0), q.ColumnText(1)});
  if (q.Err()) return Unexpected(q.Err());
  return out;
}

// Hashes the token, then scans every account and compares the stored digests in constant time.
lattice::Result<std::optional<Account>> Accounts::Authenticate(std::string_view token) {
  std::string digest = sha256(token);
  auto lock = db_.Lock();
  Statement q = db_.Prepare("SELECT name, created_at, token_sha256 FROM accounts");
  std::optional<Account> found;
  // Every row is compared, whatever matched before, so the time taken does not depend
  // on which account (if any) the token belongs to.
  while (q.Step()) {
    std::string stored = q.ColumnBlob(2);
    bool same = stored.size() == digest.size() && CRYPTO_memcmp(stored.data(), digest.data(), digest.size()) == 0;
    // The !found test keeps the first match if two rows share a digest.
    if (same && !found) found = Account{q.ColumnText(0), q.ColumnText(1)};
  }
  if (q.Err()) return Unexpected(q.Err());
  return found;
}

// The action holds accounts by reference, so accounts must outlive it.
Action WithAccount(Accounts& accounts, AccountAction next, std::string missing) {
  return [&accounts, next = std::move(next), missing = std::move(missing)](RequestEvent& ev) -> Error {
    auto token = ev.BearerToken();
    // A request without a bearer token gets 401 with the caller's own text.
    if (!token) return ev.Error(401, missing);
    auto who = accounts.Authenticate(*token);
    // A database failure is returned as the action's error, not as a 401.
    if (!who) return who.error();
    if (!*who) return ev.Error(401, "unknown token");
    return next(ev, **who);
  };
}

}  // namespace webapp
