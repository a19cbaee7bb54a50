// Blake2xb: the BLAKE2Xb extendable-output function over BLAKE2b, keyed, with the
// output length left open (XOF length field 2^32 - 1). The stream is the output blocks
// B(root, i), i = 0 .. 2^32 - 1, so it ends after 2^38 bytes; each block is an unkeyed
// BLAKE2b of the keyed root hash and can be computed on its own, which makes Seek cheap.
// Serves one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "lattice/utils/errors.h"

namespace lattice::sampling {

class Blake2xb {
 public:
  static constexpr size_t kMaxKeySize = 64;
  static constexpr size_t kBlockSize = 64;
  static constexpr uint64_t kStreamLength = uint64_t(1) << 38;

  // Fails with "blake2b: invalid key size" for a key longer than 64 bytes.
  static Result<Blake2xb> New(std::span<const uint8_t> key);

  // The next bytes of the stream: all of them, or those left before its end (count 0
  // and EOF once it has ended).
  IOResult Read(std::span<uint8_t> out);
  // Back to the first byte.
  void Reset() { Seek(0); }
  // Moves to byte pos of the stream (pos <= 2^38).
  void Seek(uint64_t pos);
  uint64_t Position() const { return pos_; }

 private:
  Blake2xb() = default;
  void computeBlock(uint64_t index);

  std::array<uint8_t, 64> root_{};
  uint64_t pos_ = 0;
  std::array<uint8_t, kBlockSize> block_{};
  uint64_t blockIndex_ = UINT64_MAX;  // index of the block held in block_, if any
};

}  // namespace lattice::sampling
