// UniformSampler: uniform pair polynomials, a uniform sampler over RingQ and one over RingP
// (either may be absent) on the same PRNG. Read fills all Q rows, then all P rows; with a
// KeyedPRNG that order is part of the compressed-key format. As safe for concurrent use
// as its PRNG.
#pragma once

#include <memory>
#include <optional>

#include "lattice/ring/ringqp/poly.h"
#include "lattice/ring/ringqp/rings.h"
#include "lattice/ring/uniform_sampler.h"
#include "lattice/utils/sampling/prng.h"
#include "lattice/utils/type_name.h"

namespace lattice::ringqp {

class UniformSampler {
 public:
  UniformSampler() = default;
  UniformSampler(std::optional<ring::UniformSampler> samplerQ, std::optional<ring::UniformSampler> samplerP)
      : samplerQ_(std::move(samplerQ)), samplerP_(std::move(samplerP)) {}

  // Each side viewed at its level when that level is >= 0 (else absent), same PRNG. A level
  // above the maximum stops the program with "level cannot be larger than max level".
  UniformSampler AtLevel(int levelQ, int levelP) const;
  // Overwrites the Q part (when there is a Q sampler), then the P part.
  void Read(Poly& p);

  const std::optional<ring::UniformSampler>& SamplerQ() const { return samplerQ_; }
  const std::optional<ring::UniformSampler>& SamplerP() const { return samplerP_; }

 private:
  std::optional<ring::UniformSampler> samplerQ_;
  std::optional<ring::UniformSampler> samplerP_;
};

// A null prng stops the program (ring::checkRandomSource), whichever sides r has.
UniformSampler NewUniformSampler(std::shared_ptr<sampling::PRNG> prng, const Ring& r);

}  // namespace lattice::ringqp

namespace lattice {
template <>
struct TypeNameOf<ringqp::UniformSampler> {
  static constexpr std::string_view value = "ringqp.UniformSampler";
};
}  // namespace lattice
