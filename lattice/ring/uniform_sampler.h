// UniformSampler: polynomials whose residues are uniform modulo every modulus.
//
// Byte order (part of the compressed-key format with a KeyedPRNG): a fresh 1024-byte
// block per call, refilled whole when a word is wanted and the block is used up; rows
// 0..level one after the other, coefficients 0..N-1 within a row, each the next
// big-endian 8-byte word AND the row's Mask, rejected and redrawn while not below q.
#pragma once

#include <memory>

#include "lattice/ring/sampler.h"

namespace lattice::ring {

class UniformSampler final : public Sampler {
 public:
  explicit UniformSampler(baseSampler base) : base_(std::move(base)) {}

  UniformSampler AtLevel(int level) const;
  void Read(Poly& pol) override;
  void ReadAndAdd(Poly& pol) override;
  Poly ReadNew() override;

  const Ring& BaseRing() const { return base_.baseRing; }

 private:
  std::unique_ptr<Sampler> atLevel(int level) const override;
  template <typename F>
  void read(Poly& pol);

  baseSampler base_;
};

// A null prng stops the program (checkRandomSource).
UniformSampler NewUniformSampler(std::shared_ptr<sampling::PRNG> prng, const Ring& baseRing);

}  // namespace lattice::ring
