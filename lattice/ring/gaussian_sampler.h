// GaussianSampler: coefficients from a rounded normal distribution of standard deviation
// Sigma truncated at Bound, the error terms of encryption and key generation.
//
// Normal variates come from a 128-layer ziggurat reading the PRNG through a 1024-byte
// buffer (one 8-byte word per variate in the common case). Sigma above 2^53 together with
// Bound above 2^64 takes a big-integer path that fills the bits below the float's
// precision. Immutable after construction; each call works on its own buffer.
#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <memory>
#include <span>

#include "lattice/ring/distribution.h"
#include "lattice/ring/sampler.h"

namespace lattice::ring {

class GaussianSampler final : public Sampler {
 public:
  GaussianSampler(baseSampler base, DiscreteGaussian xe, bool montgomery)
      : base_(std::move(base)), xe_(xe), montgomery_(montgomery) {}

  GaussianSampler AtLevel(int level) const;
  void Read(Poly& pol) override;
  void ReadAndAdd(Poly& pol) override;
  Poly ReadNew() override;

  const DiscreteGaussian& Xe() const { return xe_; }
  bool Montgomery() const { return montgomery_; }
  const Ring& BaseRing() const { return base_.baseRing; }

 private:
  std::unique_ptr<Sampler> atLevel(int level) const override;
  template <typename F>
  void read(Poly& pol);
  template <typename F>
  void readFloat(Poly& pol);
  template <typename F>
  void readWide(Poly& pol);

  baseSampler base_;
  DiscreteGaussian xe_;
  bool montgomery_ = false;
};

// A null prng stops the program (checkRandomSource); nothing else is validated here: a
// Sigma or Bound that leaves no acceptable draw stops the program at the first read
// (NewSampler refuses such parameters with an error).
GaussianSampler NewGaussianSampler(std::shared_ptr<sampling::PRNG> prng, const Ring& baseRing,
                                   const DiscreteGaussian& xe, bool montgomery);

// The most draws of the normal variate that one coefficient may take on average: a
// draw is kept with probability erf(Bound / (Sigma·sqrt 2)), so a Bound far below Sigma
// would make sampling run for practically ever. At 1024, Bound / Sigma >= 1.224e-3.
inline constexpr double MaxExpectedGaussianDraws = 1024;

// Whether Sigma and Bound admit a draw in reasonable time: both finite and non-negative,
// Bound positive unless Sigma is 0, and at most MaxExpectedGaussianDraws expected draws
// per coefficient.
bool gaussianParametersSamplable(const DiscreteGaussian& xe);

// The error that refuses such a distribution (empty when it is samplable):
// "invalid DiscreteGaussian: ...".
Error CheckDiscreteGaussian(const DiscreteGaussian& xe);

// The ziggurat of the standard normal distribution (right edge r = 3.442619855899, layer
// area 9.91256303526217e-3), shared read-only by all Gaussian samplers.
struct zigguratTables {
  std::array<uint32_t, 128> kn;
  std::array<float, 128> wn;
  std::array<float, 128> fn;
};
const zigguratTables& gaussianZiggurat();

// A 1024-byte window on a PRNG from which the ziggurat takes 8-byte words; refilled
// whole when a word is wanted and all 1024 bytes are used. One per call.
class gaussianWordStream {
 public:
  explicit gaussianWordStream(sampling::PRNG& prng);
  // The next 8 bytes as a little-endian word.
  uint64_t nextWord() {
    if (cursor_ == buffer_.size()) [[unlikely]] refill();
    uint64_t w;
    std::memcpy(&w, buffer_.data() + cursor_, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    cursor_ += 8;
    return w;
  }
  // The next n words in place (little-endian), or null when fewer than n are left
  // before a refill; take(n) then consumes them.
  const uint8_t* peekWords(size_t n) const {
    return cursor_ + 8 * n <= buffer_.size() ? buffer_.data() + cursor_ : nullptr;
  }
  void take(size_t n) { cursor_ += 8 * n; }
  // (word AND 2^53 - 1) / (2^53 - 1), in [0, 1].
  double nextUniform() {
    return static_cast<double>(nextWord() & ((uint64_t{1} << 53) - 1)) / 9007199254740991.0;
  }

 private:
  void refill();

  sampling::PRNG& prng_;
  std::array<uint8_t, 1024> buffer_;
  size_t cursor_ = 0;
};

// One standard normal variate as a sign bit (bit 31 of the layer word) and a magnitude.
struct normalVariate {
  uint32_t sign;
  double magnitude;
};
normalVariate normFloat64(gaussianWordStream& words);

}  // namespace lattice::ring
