// The vault service: records encrypted bit by bit under the service's gate-level secret
// key, decryption requests approved by authenticated key holders against a threshold,
// and the audit trail, served under "/v1/vault/" by the web framework.
//
// One state per process. The serve handler fills the keys, encryptors and shares before
// the first request and nothing writes them afterwards; records, requests and the count
// of stored bytes are guarded by mu.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "fhe/fhe.h"
#include "fhe/cmd/murello/key_holders.h"
#include "fhe/cmd/murello/shamir.h"
#include "webapp/webapp.h"

namespace murello {

using Clock = std::chrono::system_clock;

struct vaultRecord {
  std::string ID;
  std::string Owner;
  std::string Label;
  std::vector<uint8_t> EncryptedData;  // per plaintext byte, 8 bit-ciphertext byte forms, bit 0 first
  std::string DataHash;
  Clock::time_point CreatedAt;
};

struct approval {
  std::string KeyHolder;
  int64_t Share = 0;
  Clock::time_point Timestamp;
};

struct decryptRequest {
  std::string ID;
  std::string RecordID;
  std::string Requester;
  std::string Reason;
  std::string Status;
  std::vector<approval> Approvals;
  int64_t Required = 0;
  std::optional<std::string> Plaintext;  // only the reveal route answers it
  Clock::time_point CreatedAt;
  std::optional<Clock::time_point> ResolvedAt;
};

// Bounds that keep one store short and the whole vault within memory. A plaintext byte
// costs 8 bit ciphertexts of bitFormSize bytes each (17 029 bytes with PN10QP27).
struct Limits {
  int64_t maxPlaintext = 256;               // bytes of one record's text: about 33 MiB encrypted
  int64_t maxStored = int64_t(2) << 30;     // bytes of encrypted data held in all
  // Decryption requests held in all (none is ever dropped): each keeps two texts of up
  // to maxText bytes, so the request list and the audit trail answer about 8 MB of text
  // at most (50 MB when every byte needs a JSON escape).
  int64_t maxRequests = 1000;
  static constexpr int64_t smallBody = 64 << 10;  // body bound of every route but store
  static constexpr size_t maxText = 4096;         // bytes of every other text of a body

  // Whether the bounds are ones the vault can serve with, named as the flags that set them.
  lattice::Error Check() const;
};

struct state {
  std::shared_mutex mu;

  std::optional<fhe::Parameters> params;
  std::optional<fhe::PublicKey> pk;
  std::optional<fhe::SecretKey> sk;
  std::shared_ptr<fhe::BootstrapKey> bsk;
  std::optional<fhe::Encryptor> enc;
  std::optional<fhe::Decryptor> dec;
  std::optional<fhe::Evaluator> eval;
  int threshold = 3;
  int totalKeys = 5;
  std::vector<Share> shares;

  std::vector<vaultRecord> records;      // under mu
  std::vector<decryptRequest> requests;  // under mu
  int64_t storedBytes = 0;               // under mu: sum of EncryptedData sizes, and the room of stores in progress

  Limits limits;
  int64_t bitFormSize = 0;  // measured at start-up
  webapp::Accounts* accounts = nullptr;
  std::unique_ptr<KeyHolders> holders;
};

// The master secret: the environment variable MURELLO_MASTER_SECRET (once read, the value
// of every entry of it zeroed where the process keeps its environment and every entry
// removed; entries of different values are refused), else the file "master_secret" in
// the data directory (a regular file, not a link, that group and others cannot access),
// else 20 random bytes.
lattice::Result<std::vector<uint8_t>> loadMasterSecret(const std::string& dataDir);

// The start-up hook: key holders, shares, keys, banner, routes; then the framework's next step.
lattice::Error serveHandler(webapp::ServeEvent& e, state& s);
void registerRoutes(webapp::ServeEvent& e, state& s);

// 16 lowercase hexadecimal digits from 8 random bytes.
std::string generateID();

// The lines the service prints when it starts.
std::string banner(const state& s);

}  // namespace murello
