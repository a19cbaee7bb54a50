// Byte sources and rings shared by the sampler tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "lattice/ring/rings.h"
#include "lattice/utils/sampling/prng.h"

namespace lattice::ring::testing {

// NTT-friendly primes for degrees up to 8192 (q = 1 mod 2^14), of several sizes; the
// second sits just above 2^30, so its Mask rejects almost half of the words.
inline constexpr uint64_t kQ27 = 134215681;  // 1 mod 2048 only: N <= 1024
inline constexpr uint64_t kQ30 = 1073872897;
inline constexpr uint64_t kQ40 = 1099511480321;
inline constexpr uint64_t kQ60a = 1152921504606830593;
inline constexpr uint64_t kQ60b = 1152921504606748673;
inline constexpr uint64_t kQ60c = 1152921504606683137;

// A byte stream given by a function of the position; records the size of every read.
class scriptedPRNG final : public sampling::PRNG {
 public:
  explicit scriptedPRNG(std::function<uint8_t(uint64_t)> byteAt) : byteAt_(std::move(byteAt)) {}
  IOResult Read(std::span<uint8_t> bytes) override {
    for (auto& b : bytes) b = byteAt_(position_++);
    reads.push_back(bytes.size());
    return {static_cast<int64_t>(bytes.size()), {}};
  }
  uint64_t position() const { return position_; }
  std::vector<size_t> reads;

 private:
  std::function<uint8_t(uint64_t)> byteAt_;
  uint64_t position_ = 0;
};

// Pseudo-random bytes from a seed (splitmix64 of the 8-byte block index).
inline uint8_t seededByte(uint64_t seed, uint64_t pos) {
  uint64_t z = seed * 0x9E3779B97F4A7C15ULL + (pos >> 3) + 1;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<uint8_t>(z >> (8 * (pos & 7)));
}

inline std::shared_ptr<scriptedPRNG> seededPRNG(uint64_t seed) {
  return std::make_shared<scriptedPRNG>([seed](uint64_t pos) { return seededByte(seed, pos); });
}

inline Ring testRing(int N, const std::vector<uint64_t>& moduli) {
  auto r = NewRingFromType(N, moduli, Standard);
  if (!r) throw std::runtime_error("test ring: " + r.error().Message());
  return *r;
}

// The integer a row value stands for, centred: q - c (and q itself) read as -c (and 0).
inline int64_t centered(uint64_t v, uint64_t q) {
  if (v >= q) return 0;
  return v > q / 2 ? -static_cast<int64_t>(q - v) : static_cast<int64_t>(v);
}

}  // namespace lattice::ring::testing
