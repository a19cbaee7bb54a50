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

// The operating system's cryptographically secure source. Stateless: every instance is
// the same source and may be used from any number of threads at once. Read always
// fills every byte; a failure of the system source stops the program.
class ThreadSafePRNG final : public PRNG {
 public:
  IOResult Read(std::span<uint8_t> bytes) override;
};

}  // namespace lattice::sampling
