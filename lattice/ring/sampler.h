// Sampler: the contract of every polynomial sampler, and NewSampler, which picks the
// sampler of a distribution.
//
// A sample is one integer polynomial: each coefficient is drawn once and written into
// every row 0..level as its residue modulo that row's modulus. Samplers draw their random
// bytes from a shared PRNG in fixed blocks and keep none between calls; with a KeyedPRNG
// the order of the draws is part of the compressed-key format, so each sampler documents
// the exact order in which it consumes bytes. A sampler is as safe for concurrent use as
// its PRNG.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "lattice/ring/distribution.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/rings.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/sampling/prng.h"

namespace lattice::ring {

class Sampler {
 public:
  virtual ~Sampler() = default;

  // A sampler of the same kind and settings over the ring viewed at level, sharing the
  // PRNG and every table. Level outside [0, MaxLevel] stops the program. The concrete
  // samplers offer the same operation returning their own type.
  std::unique_ptr<Sampler> AtLevel(int level) const { return atLevel(level); }
  // Overwrites rows 0..level of pol with a fresh sample.
  virtual void Read(Poly& pol) = 0;
  // Adds a fresh sample into rows 0..level of pol, modulo each row's modulus.
  virtual void ReadAndAdd(Poly& pol) = 0;
  // A new polynomial of level + 1 rows of N words holding a fresh sample.
  virtual Poly ReadNew() = 0;

 protected:
  Sampler() = default;
  Sampler(const Sampler&) = default;
  Sampler& operator=(const Sampler&) = default;

 private:
  virtual std::unique_ptr<Sampler> atLevel(int level) const = 0;
};

// Stops the program when prng is null, with "the random source is missing (a null PRNG)":
// every sampler constructor asks it before anything else, as a null source would only
// fail at the first draw.
void checkRandomSource(const sampling::PRNG* prng);

// What every sampler shares: the byte source and the ring it samples over.
struct baseSampler {
  // A null prng stops the program (checkRandomSource).
  baseSampler(std::shared_ptr<sampling::PRNG> prng, Ring baseRing);

  std::shared_ptr<sampling::PRNG> prng;
  Ring baseRing;

  // Same PRNG, ring viewed at level; level outside [0, MaxLevel] stops the program.
  baseSampler AtLevel(int level) const;
};

// The sampler of X over baseRing: a null prng stops the program (checkRandomSource), before
// X is looked at. Then the Gaussian sampler for DiscreteGaussian, the ternary
// sampler for Ternary (its construction errors are returned), the uniform sampler for
// Uniform (montgomery ignored), the centered-binomial sampler for CenteredBinomial (an
// Eta outside [0, 2^31 - 1] is an error); another kind or an absent value is an error.
// montgomery: the sample is written in Montgomery form.
Result<std::unique_ptr<Sampler>> NewSampler(std::shared_ptr<sampling::PRNG> prng, const Ring& baseRing,
                                            const DistributionParameters* X, bool montgomery);
Result<std::unique_ptr<Sampler>> NewSampler(std::shared_ptr<sampling::PRNG> prng, const Ring& baseRing,
                                            const DistributionParameters& X, bool montgomery);

// 4 fresh bytes of prng read as a big-endian 32-bit integer, AND mask.
uint32_t randInt32(sampling::PRNG& prng, uint32_t mask);

// Fills bytes from prng; a failed or short read stops the program with the read's error.
void readRandom(sampling::PRNG& prng, std::span<uint8_t> bytes);

// Stops the program unless pol has rows 0..level of at least N words each.
void checkSampleShape(const Poly& pol, int level, int N);

// The combination functions through which samplers write: f(old, value, q).
// value lies in [0, q] (q stands for zero) and old in [0, q).
struct overwriteCoefficient {
  static uint64_t apply(uint64_t, uint64_t value, uint64_t) { return value; }
};
struct addCoefficient {
  static uint64_t apply(uint64_t old, uint64_t value, uint64_t q) {
    uint64_t s = old + value;
    return s >= q ? s - q : s;
  }
};

}  // namespace lattice::ring
