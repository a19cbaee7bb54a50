// EncryptionKey: what an encryptor accepts, a secret key or a public key. A marker
// interface without behaviour; encryptors tell the two kinds apart by their type.
#pragma once

namespace lattice::rlwe {

class EncryptionKey {
 public:
  virtual ~EncryptionKey() = default;

 protected:
  EncryptionKey() = default;
  EncryptionKey(const EncryptionKey&) = default;
  EncryptionKey& operator=(const EncryptionKey&) = default;
  EncryptionKey(EncryptionKey&&) = default;
  EncryptionKey& operator=(EncryptionKey&&) = default;

 private:
  virtual void isEncryptionKey() const = 0;
};

}  // namespace lattice::rlwe
