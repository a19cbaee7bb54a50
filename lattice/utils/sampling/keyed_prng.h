// KeyedPRNG: a deterministic byte stream, BLAKE2Xb keyed by a seed, read under a
// mutex. The same key gives the same stream on every platform and in every run, which
// is what lets compressed keys be remade from their seed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "lattice/utils/errors.h"
#include "lattice/utils/sampling/blake2xb.h"
#include "lattice/utils/sampling/prng.h"

namespace lattice::sampling {

class KeyedPRNG final : public PRNG {
 public:
  // Under the mutex: the next len(bytes) bytes of the stream. A read that crosses the
  // end of the 2^38-byte stream returns the bytes left; after it, count 0 and EOF.
  IOResult Read(std::span<uint8_t> bytes) override;
  // Under the mutex: the next Read starts again at the stream's first byte.
  void Reset();
  // A new copy of the key.
  std::vector<uint8_t> Key() const;

 private:
  KeyedPRNG(std::vector<uint8_t> key, Blake2xb xof) : key_(std::move(key)), xof_(std::move(xof)) {}
  friend Result<std::unique_ptr<KeyedPRNG>> NewKeyedPRNG(std::span<const uint8_t> key);

  std::mutex mutex_;
  const std::vector<uint8_t> key_;
  Blake2xb xof_;
};

// A stream keyed with a copy of key, at its first byte. A key longer than 64 bytes
// fails with "blake2b: invalid key size".
Result<std::unique_ptr<KeyedPRNG>> NewKeyedPRNG(std::span<const uint8_t> key);

}  // namespace lattice::sampling
