// Bit-level helpers.
#pragma once

#include <cstdint>

namespace lattice::utils {

// The low bitLen bits of index in reverse order (0 for bitLen 0 or above 64).
constexpr uint64_t BitReverse64(uint64_t index, uint64_t bitLen) {
  if (bitLen == 0 || bitLen > 64) return 0;
  uint64_t x = index;
  x = ((x >> 1) & 0x5555555555555555ULL) | ((x & 0x5555555555555555ULL) << 1);
  x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
  x = __builtin_bswap64(x);
  return x >> (64 - bitLen);
}

}  // namespace lattice::utils
