#include "webapp/holders.h"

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

constexpr size_t kTokenBytes = 32;

std::string sha256(std::string_view s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

bool validName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '@' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Error Holders::Init() {
  auto lock = db_.Lock();
  return db_.Exec(
      "CREATE TABLE IF NOT EXISTS holders ("
      " name TEXT PRIMARY KEY NOT NULL,"
      " share INTEGER NOT NULL UNIQUE,"
      " token_sha256 BLOB NOT NULL,"
      " created_at TEXT NOT NULL)");
}

lattice::Result<std::string> Holders::Add(std::string_view name, int64_t share) {
  if (!validName(name)) return Unexpected(Errorf("holder name must be 1 to 64 letters, digits or ._@-"));
  if (share < 0 || share >= shares_) return Unexpected(Errorf("share must be in 0..%d", shares_ - 1));

  unsigned char raw[kTokenBytes];
  if (RAND_bytes(raw, sizeof raw) != 1) return Unexpected(Errorf("no random bytes for a token"));
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (unsigned char b : raw) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  OPENSSL_cleanse(raw, sizeof raw);

  auto lock = db_.Lock();
  // Tells apart the two ways the insert can clash, for a clear message.
  {
    Statement q = db_.Prepare("SELECT name FROM holders WHERE name = ?1 OR share = ?2");
    q.Bind(1, name).Bind(2, share);
    if (q.Step()) {
      std::string existing = q.ColumnText(0);
      if (existing == name) return Unexpected(Errorf("holder %s already exists", std::string(name).c_str()));
      return Unexpected(Errorf("share %lld already has a holder", static_cast<long long>(share)));
    }
    if (q.Err()) return Unexpected(q.Err());
  }
  Statement ins = db_.Prepare("INSERT INTO holders (name, share, token_sha256, created_at) VALUES (?1, ?2, ?3, ?4)");
  ins.Bind(1, name).Bind(2, share).BindBlob(3, sha256(token)).Bind(4, FormatTime(std::chrono::system_clock::now()));
  if (Error err = ins.Run()) {
    if ((ins.Code() & 0xff) == SQLITE_CONSTRAINT) return Unexpected(Errorf("holder or share already taken"));
    return Unexpected(err);
  }
  return token;
}

lattice::Result<std::vector<Holder>> Holders::List() {
  auto lock = db_.Lock();
  Statement q = db_.Prepare("SELECT name, share, created_at FROM holders ORDER BY share");
  std::vector<Holder> out;
  while (q.Step()) out.push_back({q.ColumnText(0), int(q.ColumnInt(1)), q.ColumnText(2)});
  if (q.Err()) return Unexpected(q.Err());
  return out;
}

lattice::Result<std::optional<Holder>> Holders::Authenticate(std::string_view token) {
  std::string digest = sha256(token);
  auto lock = db_.Lock();
  Statement q = db_.Prepare("SELECT name, share, created_at, token_sha256 FROM holders");
  std::optional<Holder> found;
  // Every row is compared, whatever matched before, so the time taken does not depend
  // on which account (if any) the token belongs to.
  while (q.Step()) {
    std::string stored = q.ColumnBlob(3);
    bool same = stored.size() == digest.size() && CRYPTO_memcmp(stored.data(), digest.data(), digest.size()) == 0;
    if (same && !found) found = Holder{q.ColumnText(0), int(q.ColumnInt(1)), q.ColumnText(2)};
  }
  if (q.Err()) return Unexpected(q.Err());
  return found;
}

}  // namespace webapp
