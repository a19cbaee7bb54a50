// PRNG: the byte source every sampler and encryptor draws its randomness from.
#pragma once

#include <cstdint>
#include <span>

#include "lattice/utils/errors.h"

namespace lattice::sampling {

class PRNG {
 public:
  virtual ~PRNG() = default;
  // Fills bytes with random bytes; returns how many were written and an error.
  virtual IOResult Read(std::span<uint8_t> bytes) = 0;
};

// The process's cryptographically secure source: a deterministic random bit generator
// seeded from the operating system, reseeded on its schedule and after a fork, with
// one generator per thread. Every instance is the same source and may be used from
// any number of threads at once. Read always fills every byte; a failure of the
// source stops the program.
//
// Bytes that stay secret (keys, errors, the encryption's ternary masks) come from the
// private generator, the default; bytes that are published with a ciphertext or key
// (its uniform part) may come from the public one, so that what an observer sees is
// never drawn from the generator that makes secrets.
class ThreadSafePRNG final : public PRNG {
 public:
  enum class Use { Secret, Public };
  explicit ThreadSafePRNG(Use use = Use::Secret) : use_(use) {}
  IOResult Read(std::span<uint8_t> bytes) override;

 private:
  Use use_;
};

}  // namespace lattice::sampling
