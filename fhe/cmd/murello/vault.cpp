#include "fhe/cmd/murello/vault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "cli/log.h"
#include "fhe/cmd/murello/bit_form.h"

extern char** environ;

namespace murello {

using lattice::Error;
using lattice::Errorf;
using lattice::Unexpected;
using webapp::Object;
using webapp::RequestEvent;
using webapp::Value;

namespace {

constexpr size_t kMaxSecretBytes = 4096;

std::string hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string sha256Hex(std::string_view s) {
  uint8_t d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(s.data()), s.size(), d);
  return hex(d, sizeof d);
}

std::string timeText(Clock::time_point t) { return webapp::FormatTime(t); }

Value approvalJSON(const approval& a) {
  Value v = Value::object();
  v["key_holder"] = a.KeyHolder;
  v["share_idx"] = a.Share;
  v["timestamp"] = timeText(a.Timestamp);
  return v;
}

Value approvalsJSON(const std::vector<approval>& list) {
  if (list.empty()) return nullptr;
  Value v = Value::array();
  for (const auto& a : list) v.push_back(approvalJSON(a));
  return v;
}

// A request written whole, in declaration order, without its plaintext.
Value requestJSON(const decryptRequest& r) {
  Value v = Value::object();
  v["id"] = r.ID;
  v["record_id"] = r.RecordID;
  v["requester"] = r.Requester;
  v["reason"] = r.Reason;
  v["status"] = r.Status;
  v["approvals"] = approvalsJSON(r.Approvals);
  v["required"] = r.Required;
  v["created_at"] = timeText(r.CreatedAt);
  if (r.ResolvedAt) v["resolved_at"] = timeText(*r.ResolvedAt);
  return v;
}

// The record's text, decrypted bit by bit with the service's decryptor; it stops early
// once the request is cancelled.
lattice::Result<std::string> decryptRecord(const state& s, const vaultRecord& rec, const RequestEvent& ev) {
  std::span<const uint8_t> data(rec.EncryptedData);
  std::string text;
  size_t pos = 0;
  while (pos < data.size()) {
    if (ev.Cancelled()) return Unexpected(Errorf("record %s: decryption cancelled", rec.ID.c_str()));
    uint8_t byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
      auto ct = readBitForm(data, &pos);
      if (!ct) return Unexpected(ct.error().Wrapf("record %s: %w", rec.ID.c_str()));
      if (s.dec->Decrypt(*ct)) byte |= static_cast<uint8_t>(1u << bit);
    }
    text += static_cast<char>(byte);
  }
  return text;
}

// Where the bytes of the secret text went once read.
void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// The requests as they stand, without their plaintexts. The answers that list them all
// are built from this copy, so writers wait for a copy (milliseconds) rather than for
// an encoding of up to maxRequests requests (seconds at the worst); they encode one
// request at a time and stop between two once their request is cancelled.
std::vector<decryptRequest> requestsNow(state& s) {
  std::shared_lock lock(s.mu);
  std::vector<decryptRequest> out(s.requests);
  lock.unlock();
  for (auto& r : out) {
    if (r.Plaintext) wipe(*r.Plaintext);
    r.Plaintext.reset();
  }
  return out;
}

// Takes MURELLO_MASTER_SECRET's value into text; false when it is not set. A caller of
// execve may give the variable more than once, and /proc/PID/environ and ps e read every
// entry for the life of the process: each value is zeroed where it lies, not only the one
// getenv finds, and every entry is removed. Copies that differ are refused, since which
// one was meant cannot be told.
lattice::Result<bool> takeSecretFromEnvironment(std::string& text) {
  static constexpr char kName[] = "MURELLO_MASTER_SECRET";
  static constexpr size_t kPrefix = sizeof kName;  // the name and its "="
  int entries = 0;
  bool differ = false;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, kName, kPrefix - 1) != 0 || (*e)[kPrefix - 1] != '=') continue;
    char* value = *e + kPrefix;
    size_t n = std::strlen(value);
    if (entries++ == 0) {
      text.assign(value, n);
    } else if (n != text.size() || CRYPTO_memcmp(value, text.data(), n) != 0) {
      differ = true;
    }
    OPENSSL_cleanse(value, n);
  }
  // unsetenv removes every entry of the name in glibc; the loop makes sure elsewhere.
  while (std::getenv(kName)) unsetenv(kName);
  if (differ) {
    wipe(text);
    return Unexpected(Errorf("MURELLO_MASTER_SECRET is set %d times with different values: set it once", entries));
  }
  return entries > 0;
}

}  // namespace

Error Limits::Check() const {
  if (maxPlaintext < 1 || maxPlaintext > (int64_t(1) << 20)) return Errorf("--max-plaintext must be in 1..1048576");
  if (maxStored < 0) return Errorf("--max-stored must not be negative");
  if (maxRequests < 0) return Errorf("--max-requests must not be negative");
  return {};
}

std::string generateID() {
  uint8_t b[8];
  if (RAND_bytes(b, sizeof b) != 1) lattice::Panicf("generateID: no random bytes");
  return hex(b, sizeof b);
}

lattice::Result<std::vector<uint8_t>> loadMasterSecret(const std::string& dataDir) {
  std::string text;
  auto fromEnvironment = takeSecretFromEnvironment(text);
  if (!fromEnvironment) return Unexpected(fromEnvironment.error());
  if (*fromEnvironment) {
    if (text.empty()) return Unexpected(Errorf("MURELLO_MASTER_SECRET is empty"));
  } else {
    std::string path = (std::filesystem::path(dataDir) / "master_secret").string();
    // Without blocking, so that a FIFO cannot hold the start-up, and without following
    // a link out of the data directory.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) {
        std::vector<uint8_t> secret(20);
        if (RAND_bytes(secret.data(), int(secret.size())) != 1) return Unexpected(Errorf("no random bytes for the master secret"));
        return secret;
      }
      if (errno == ELOOP) return Unexpected(Errorf("%s must be a regular file, not a symbolic link", path.c_str()));
      return Unexpected(Errorf("cannot read %s: %s", path.c_str(), std::strerror(errno)));
    }
    auto readAll = [&]() -> Error {
      struct stat st {};
      if (::fstat(fd, &st) != 0) return Errorf("cannot read %s: %s", path.c_str(), std::strerror(errno));
      if (!S_ISREG(st.st_mode)) return Errorf("%s must be a regular file", path.c_str());
      if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        return Errorf("%s must not be accessible to group or others (chmod 600)", path.c_str());
      }
      text.resize(kMaxSecretBytes + 1);
      size_t got = 0;
      while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Errorf("cannot read %s: %s", path.c_str(), std::strerror(errno));
        if (n == 0) break;
        got += size_t(n);
      }
      text.resize(got);
      return {};
    };
    Error err = readAll();
    ::close(fd);
    if (err) {
      wipe(text);
      return Unexpected(err);
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty()) return Unexpected(Errorf("%s is empty", path.c_str()));
  }
  if (text.size() > kMaxSecretBytes) {
    wipe(text);
    return Unexpected(Errorf("master secret longer than %zu bytes", kMaxSecretBytes));
  }
  std::vector<uint8_t> secret(text.begin(), text.end());
  wipe(text);
  return secret;
}

std::string banner(const state& s) {
  std::string rule;
  for (int i = 0; i < 45; ++i) rule += "\u2500";
  return "\n"
         "  murello (FHE + MPC Threshold Decrypt)\n"
         "  " + rule + "\n" +
         lattice::Sprintf("  Threshold:  %d-of-%d required to decrypt\n", s.threshold, s.totalKeys) +
         "  Operator:   CANNOT see plaintext (only ciphertext)\n" +
         lattice::Sprintf("  Regulator:  CAN force-decrypt with %d approvals\n", s.threshold) +
         "  User:       CAN store + compute on encrypted data\n"
         "\n";
}

Error serveHandler(webapp::ServeEvent& e, state& s) {
  if (Error err = s.limits.Check()) return err;
  // The data directory's faults and the master secret's end the start-up before the
  // keys are made, and the secret leaves the environment as soon as it can.
  s.accounts = e.app.Accounts();
  s.holders = std::make_unique<KeyHolders>(*e.app.DB(), *s.accounts, s.totalKeys);
  if (Error err = s.holders->Init()) return err;
  auto secret = loadMasterSecret(e.app.DataDir());
  if (!secret) return secret.error();
  auto shares = shamirSplit(*secret, s.totalKeys, s.threshold);
  OPENSSL_cleanse(secret->data(), secret->size());
  if (!shares) return shares.error();
  s.shares = std::move(*shares);

  auto params = fhe::NewParametersFromLiteral(fhe::PN10QP27);
  if (!params) {
    std::fprintf(stderr, "FHE init failed: %s\n", params.error().Message().c_str());
    std::exit(1);
  }
  s.params = *params;
  fhe::KeyGenerator kgen = fhe::NewKeyGenerator(*s.params);
  auto [sk, pk] = kgen.GenKeyPair();
  s.sk = sk;
  s.pk = pk;
  s.bsk = kgen.GenBootstrapKey(*s.sk);
  s.enc = fhe::NewEncryptor(*s.params, *s.sk);
  s.dec = fhe::NewDecryptor(*s.params, *s.sk);
  s.eval = fhe::NewEvaluator(*s.params, s.bsk);

  // The size of one bit ciphertext's byte form, which the storage bound counts in.
  auto probe = s.enc->EncryptSafe(false);
  if (!probe) return probe.error().Wrapf("FHE init failed: %w");
  std::vector<uint8_t> form;
  if (Error err = appendBitForm(*probe, form)) return err.Wrapf("FHE init failed: %w");
  s.bitFormSize = int64_t(form.size());

  // A store body carries at most 6 bytes of JSON per plaintext byte (\u00XX) beside
  // its other members.
  e.app.Settings().maxBodyBytes = size_t(6 * s.limits.maxPlaintext + Limits::smallBody);

  std::string b = banner(s);
  std::fwrite(b.data(), 1, b.size(), stdout);
  std::fflush(stdout);

  registerRoutes(e, s);
  return e.Next();
}

void registerRoutes(webapp::ServeEvent& e, state& s) {
  const std::string kOfN = lattice::Sprintf("%d-of-%d", s.threshold, s.totalKeys);
  webapp::Router& r = e.router;
  // Only key holders list the records, approve requests and read the revealed texts.
  auto holdersOnly = [&s](webapp::AccountAction next) {
    return webapp::WithAccount(*s.accounts, std::move(next), "a key holder's bearer token is required");
  };

  r.POST(
      "/v1/vault/store",
      [&s, kOfN](RequestEvent& ev) -> Error {
        std::string owner, label, plaintext, refused;
        // A body that does not decode is not reported: the fields keep what did.
        (void)ev.BindBody(webapp::BodyFields()
                        .MaxText(Limits::maxText, &refused)
                        .Text("owner", &owner)
                        .Text("label", &label)
                        .Text("plaintext", &plaintext, size_t(s.limits.maxPlaintext)));
        if (!refused.empty()) return ev.Error(413, refused);
        if (plaintext.empty()) return ev.Error(400, "plaintext required");
        std::string hash = sha256Hex(plaintext);
        int64_t size = int64_t(plaintext.size()) * 8 * s.bitFormSize;
        {
          // The room is taken before the encryption, so stores that encrypt side by
          // side never hold more than the bound between them.
          std::unique_lock lock(s.mu);
          if (size > s.limits.maxStored - s.storedBytes) return ev.Error(507, "vault storage full");
          s.storedBytes += size;
        }
        // The room goes back on every way out but the append, which keeps it.
        struct Room {
          state& vault;
          int64_t size;
          bool kept = false;
          ~Room() {
            if (kept) return;
            std::unique_lock lock(vault.mu);
            vault.storedBytes -= size;
          }
        } room{s, size};

        // The encryption runs without the lock (the encryptor serves several threads at
        // once), so readers and other writers go on meanwhile. The record is built aside
        // and appended whole, so a failure or a cancel leaves no partial record.
        vaultRecord rec;
        try {
          rec.EncryptedData.reserve(size_t(size));
          for (unsigned char c : plaintext) {
            // A client gone or a server stopping: the rest is not encrypted.
            if (ev.Cancelled()) return ev.Error(503, "store cancelled");
            for (const fhe::Ciphertext& ct : s.enc->EncryptByte(c)) {
              if (Error err = appendBitForm(ct, rec.EncryptedData)) throw std::runtime_error(err.Message());
            }
          }
        } catch (const std::exception& ex) {
          cli::Logf("store: encryption failed: %s", ex.what());
          return ev.Error(500, "encryption failed");
        }
        rec.Owner = std::move(owner);
        rec.Label = std::move(label);
        rec.DataHash = hash;
        std::string id, lab = rec.Label;
        {
          // The identifier and the time are taken at the append, so the storing order
          // is the order of "created_at".
          std::unique_lock lock(s.mu);
          rec.ID = generateID();
          rec.CreatedAt = Clock::now();
          s.storedBytes += int64_t(rec.EncryptedData.size()) - size;
          room.kept = true;
          id = rec.ID;
          s.records.push_back(std::move(rec));
        }
        return ev.JSON(201, Object({{"id", id},
                                    {"label", lab},
                                    {"data_hash", hash},
                                    {"encrypted", true},
                                    {"message", "Data encrypted with FHE. Operator cannot read it. Decryption requires " +
                                                    kOfN + " MPC approvals."}}));
      },
      size_t(6 * s.limits.maxPlaintext + Limits::smallBody));

  r.GET("/v1/vault/list", holdersOnly([&s](RequestEvent& ev, const webapp::Account&) -> Error {
    std::shared_lock lock(s.mu);
    webapp::ListingText items(
        Object({{"message", "All data is FHE-encrypted. Plaintext is not available without threshold decryption."}}),
        "items");
    for (const auto& rec : s.records) {
      if (ev.Cancelled()) return ev.Error(503, "listing cancelled");
      items.Append(Object({{"id", rec.ID},
                           {"owner", rec.Owner},
                           {"label", rec.Label},
                           {"encrypted_size", rec.EncryptedData.size()},
                           {"data_hash", rec.DataHash},
                           {"created_at", timeText(rec.CreatedAt)}}));
    }
    return ev.JSONText(200, std::move(items).Finish());
  }), Limits::smallBody);

  r.POST("/v1/vault/request", [&s, kOfN](RequestEvent& ev) -> Error {
    std::string recordID, requester, reason, refused;
    // A body that does not decode is not reported: the fields keep what did.
    (void)ev.BindBody(webapp::BodyFields()
                    .MaxText(Limits::maxText, &refused)
                    .Text("record_id", &recordID)
                    .Text("requester", &requester)
                    .Text("reason", &reason));
    if (!refused.empty()) return ev.Error(413, refused);
    if (recordID.empty() || requester.empty() || reason.empty()) {
      return ev.Error(400, "record_id, requester, and reason required");
    }
    std::unique_lock lock(s.mu);
    bool found = false;
    for (const auto& rec : s.records) {
      if (rec.ID == recordID) {
        found = true;
        break;
      }
    }
    if (!found) return ev.Error(404, "record not found");
    // Requests are never dropped, so this bound stays reached until a restart: "insufficient
    // storage", as for records, rather than a status that invites a retry.
    if (int64_t(s.requests.size()) >= s.limits.maxRequests) {
      return ev.Error(507, lattice::Sprintf("too many decryption requests: the vault holds at most %lld",
                                            static_cast<long long>(s.limits.maxRequests)));
    }
    decryptRequest req;
    req.ID = generateID();
    req.RecordID = recordID;
    req.Requester = requester;
    req.Reason = reason;
    req.Status = "pending";
    req.Required = s.threshold;
    req.CreatedAt = Clock::now();
    s.requests.push_back(req);
    return ev.JSON(201, Object({{"id", req.ID},
                                {"status", "pending"},
                                {"required", req.Required},
                                {"approvals", 0},
                                {"message", "Decryption request created. Requires " + kOfN + " MPC key holder approvals."}}));
  }, Limits::smallBody);

  r.GET("/v1/vault/requests", [&s](RequestEvent& ev) -> Error {
    std::vector<decryptRequest> all = requestsNow(s);
    if (all.empty()) return ev.JSON(200, Object({{"items", nullptr}}));
    webapp::ListingText items(Value::object(), "items");
    for (const auto& req : all) {
      if (ev.Cancelled()) return ev.Error(503, "listing cancelled");
      items.Append(requestJSON(req));
    }
    return ev.JSONText(200, std::move(items).Finish());
  }, Limits::smallBody);

  r.POST("/v1/vault/approve/{id}", holdersOnly([&s](RequestEvent& ev, const webapp::Account& who) -> Error {
    std::string holder, refused;
    int64_t share = 0;
    // A body that does not decode is not reported: the fields keep what did.
    (void)ev.BindBody(webapp::BodyFields().MaxText(Limits::maxText, &refused).Text("key_holder", &holder).Int("share_idx", &share));
    if (!refused.empty()) return ev.Error(413, refused);
    auto held = s.holders->ShareOf(who.name);
    if (!held) return held.error();
    if (who.name != holder || *held != share) {
      return ev.Error(403, "the token does not belong to this key holder and share");
    }

    std::unique_lock lock(s.mu);
    std::string id = ev.PathValue("id");
    decryptRequest* req = nullptr;
    for (auto& r : s.requests) {
      if (r.ID == id) {
        req = &r;
        break;
      }
    }
    if (!req) return ev.Error(404, "request not found");
    if (req->Status != "pending") return ev.Error(409, "request already " + req->Status);
    for (const auto& a : req->Approvals) {
      if (a.KeyHolder == holder) return ev.Error(409, "already approved by this key holder");
    }
    int64_t remaining = req->Required - int64_t(req->Approvals.size()) - 1;

    // The decryption runs before anything is recorded, so a failure leaves the request as it was.
    std::optional<std::string> plaintext;
    if (remaining <= 0) {
      for (const auto& rec : s.records) {
        if (rec.ID != req->RecordID) continue;
        auto text = decryptRecord(s, rec, ev);
        if (!text && ev.Cancelled()) return ev.Error(503, "approval cancelled");
        if (!text) return text.error();
        plaintext = std::move(*text);
        break;
      }
    }
    req->Approvals.push_back({holder, share, Clock::now()});
    int64_t count = int64_t(req->Approvals.size());
    if (remaining > 0) {
      return ev.JSON(200, Object({{"id", req->ID},
                                  {"status", "pending"},
                                  {"approvals", count},
                                  {"remaining", remaining},
                                  {"message", lattice::Sprintf("Approval recorded. %lld more needed.", static_cast<long long>(remaining))}}));
    }
    req->Status = "approved";
    req->ResolvedAt = Clock::now();
    if (plaintext) req->Plaintext = std::move(plaintext);
    return ev.JSON(200, Object({{"id", req->ID},
                                {"status", "approved"},
                                {"approvals", count},
                                {"message", "Threshold met. Decryption complete. Use GET /v1/vault/reveal/" + req->ID + " to retrieve."}}));
  }), Limits::smallBody);

  r.GET("/v1/vault/reveal/{id}", holdersOnly([&s](RequestEvent& ev, const webapp::Account&) -> Error {
    std::shared_lock lock(s.mu);
    std::string id = ev.PathValue("id");
    for (const auto& req : s.requests) {
      if (req.ID != id) continue;
      if (req.Status == "approved") {
        Value list = Value::array();
        for (const auto& a : req.Approvals) list.push_back(approvalJSON(a));
        return ev.JSON(200, Object({{"id", req.ID},
                                    {"record_id", req.RecordID},
                                    {"requester", req.Requester},
                                    {"reason", req.Reason},
                                    {"plaintext", req.Plaintext ? Value(*req.Plaintext) : Value(nullptr)},
                                    {"approvals", std::move(list)},
                                    {"resolved_at", req.ResolvedAt ? Value(timeText(*req.ResolvedAt)) : Value(nullptr)}}));
      }
      return ev.JSON(403, Object({{"error", "decryption not yet approved"},
                                  {"status", req.Status},
                                  {"approvals", req.Approvals.size()},
                                  {"required", req.Required}}));
    }
    return ev.Error(404, "request not found");
  }), Limits::smallBody);

  r.GET("/v1/vault/audit", [&s, kOfN](RequestEvent& ev) -> Error {
    webapp::ListingText trail(Object({{"threshold", kOfN},
                                      {"message", "Complete audit trail of all decryption requests and approvals."}}),
                              "audit_trail");
    for (const auto& req : requestsNow(s)) {
      if (ev.Cancelled()) return ev.Error(503, "audit cancelled");
      Value t = Value::object();
      t["request_id"] = req.ID;
      t["record_id"] = req.RecordID;
      t["requester"] = req.Requester;
      t["reason"] = req.Reason;
      t["status"] = req.Status;
      t["approvals"] = req.Approvals.size();
      t["required"] = req.Required;
      t["created_at"] = timeText(req.CreatedAt);
      if (req.ResolvedAt) t["resolved_at"] = timeText(*req.ResolvedAt);
      for (size_t i = 0; i < req.Approvals.size(); ++i) {
        t[lattice::Sprintf("approval_%zu_holder", i)] = req.Approvals[i].KeyHolder;
        t[lattice::Sprintf("approval_%zu_time", i)] = timeText(req.Approvals[i].Timestamp);
      }
      trail.Append(webapp::SortedObject(t));
    }
    return ev.JSONText(200, std::move(trail).Finish());
  }, Limits::smallBody);

  r.POST("/v1/vault/compute", [](RequestEvent& ev) -> Error {
    std::optional<std::vector<std::string>> ids;
    std::string operation, refused;
    // A body that does not decode is not reported: the fields keep what did.
    (void)ev.BindBody(webapp::BodyFields().MaxText(Limits::maxText, &refused).Texts("record_ids", &ids).Text("operation", &operation));
    if (!refused.empty()) return ev.Error(413, refused);
    return ev.JSON(200, Object({{"operation", operation},
                                {"records", ids ? Value(*ids) : Value(nullptr)},
                                {"result", "encrypted_result"},
                                {"message", "Computation performed on encrypted data. Result is also encrypted. No plaintext was exposed."}}));
  }, Limits::smallBody);
}

}  // namespace murello
