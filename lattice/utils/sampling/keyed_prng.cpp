/*
 * Wraps one Blake2xb stream in a mutex so that threads can share a KeyedPRNG. Each Read or Reset
 * runs whole under the lock, so concurrent reads take disjoint, consecutive pieces of the stream.
 */
#include "lattice/utils/sampling/keyed_prng.h"

namespace lattice::sampling {

Result<std::unique_ptr<KeyedPRNG>> NewKeyedPRNG(std::span<const uint8_t> key) {
  Result<Blake2xb> xof = Blake2xb::New(key);
  // The key-size error from Blake2xb::New is passed on unchanged.
  if (!xof) return Unexpected(xof.error());
  return std::unique_ptr<KeyedPRNG>(
      new KeyedPRNG(std::vector<uint8_t>(key.begin(), key.end()), std::move(*xof)));
}

IOResult KeyedPRNG::Read(std::span<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  return xof_.Read(bytes);
}

void KeyedPRNG::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  xof_.Reset();
}

// key_ is const after construction, so it is copied without taking the mutex.
std::vector<uint8_t> KeyedPRNG::Key() const { return key_; }

}  // namespace lattice::sampling
