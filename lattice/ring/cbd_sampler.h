// CBDSampler: coefficients from the centered binomial distribution with parameter eta,
// each the difference a - b of two sums of eta random bits, so in [-eta, eta].
//
// Byte order (part of any keyed format built on it): one PRNG read per call of exactly
// ceil(2·eta·N / 8) bytes, read as a little-endian bit stream (bit k is bit k mod 8 of
// byte k / 8). Coefficient i owns bits 2·eta·i .. 2·eta·(i+1) - 1: a counts the ones
// among its first eta bits, b among its last eta. Every row 0..level receives the same
// integer as its residue. Immutable after construction; level views share the PRNG.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "lattice/ring/distribution.h"
#include "lattice/ring/sampler.h"

namespace lattice::ring {

class CBDSampler final : public Sampler {
 public:
  CBDSampler(baseSampler base, int64_t eta, bool montgomery)
      : base_(std::move(base)), eta_(eta), montgomery_(montgomery) {}

  CBDSampler AtLevel(int level) const;
  void Read(Poly& pol) override;
  void ReadAndAdd(Poly& pol) override;
  Poly ReadNew() override;

  int64_t Eta() const { return eta_; }
  bool Montgomery() const { return montgomery_; }
  const Ring& BaseRing() const { return base_.baseRing; }

 private:
  std::unique_ptr<Sampler> atLevel(int level) const override;
  template <typename F>
  void read(Poly& pol);

  baseSampler base_;
  int64_t eta_ = 0;
  bool montgomery_ = false;
};

// A null prng stops the program first (checkRandomSource).
// With montgomery set, the rows of every sample (of the sum, for ReadAndAdd) are
// converted into Montgomery form. An eta outside [0, 2^31 - 1] stops the program with
// the error of checkCBDEta (a negative one has no byte budget); NewSampler returns that
// error instead. Eta 0 gives zero samples.
CBDSampler NewCBDSampler(std::shared_ptr<sampling::PRNG> prng, const Ring& baseRing, const CenteredBinomial& X,
                         bool montgomery);

// Nil for eta in [0, 2^31 - 1], else "invalid CenteredBinomial: Eta must be in
// [0, 2147483647] but is %d".
Error checkCBDEta(int64_t eta);

// Bytes one sample of N coefficients draws: ceil(2·eta·N / 8).
size_t cbdByteCount(int64_t eta, int N);

// The three decoders of the bit stream into out.size() signed values a - b; they give
// the same values from the same bytes, bytes holding cbdByteCount(eta, out.size()).
// cbdEta2 takes 64-bit words (16 coefficients each), cbdEta3 24-bit windows; the tail
// that a whole word does not cover goes through the generic walk.
void cbdEta2(std::span<const uint8_t> bytes, std::span<int32_t> out);
void cbdEta3(std::span<const uint8_t> bytes, std::span<int32_t> out);
void cbdGeneric(std::span<const uint8_t> bytes, int64_t eta, std::span<int32_t> out);

}  // namespace lattice::ring
