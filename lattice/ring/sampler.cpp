/*
 * Shared machinery of the polynomial samplers. Every constructor first runs the null-source check.
 * The base holds the PRNG and ring and derives level views. Helpers pull whole blocks of bytes and
 * refuse short reads, and a row-shape check runs before writing. NewSampler picks a concrete
 * sampler from the dynamic type of the distribution parameters.
 */
#include "lattice/ring/sampler.h"

#include "lattice/ring/cbd_sampler.h"
#include "lattice/ring/gaussian_sampler.h"
#include "lattice/ring/ternary_sampler.h"
#include "lattice/ring/uniform_sampler.h"

namespace lattice::ring {

void checkRandomSource(const sampling::PRNG* prng) {
  if (!prng) [[unlikely]]
    Panicf("the random source is missing (a null PRNG)");
}

baseSampler::baseSampler(std::shared_ptr<sampling::PRNG> source, Ring ring)
    : prng(std::move(source)), baseRing(std::move(ring)) {
  // Checks the member rather than source: the initializer list has already moved source into prng,
  // so source is empty here.
  checkRandomSource(prng.get());
}

baseSampler baseSampler::AtLevel(int level) const {
  if (level < 0) Panicf("level cannot be negative");
  if (level > baseRing.MaxLevel()) Panicf("level cannot be larger than max level");
  // The view copies the shared_ptr, so the view and its parent draw from one stream, and each read
  // by either advances it for both.
  return baseSampler{prng, baseRing.AtLevel(level)};
}

void readRandom(sampling::PRNG& prng, std::span<uint8_t> bytes) {
  IOResult res = prng.Read(bytes);
  if (res.err) Panicf("%s", res.err.Message().c_str());
  // A read that returns fewer bytes with no error is still fatal, so callers never see a partly
  // filled buffer.
  if (res.n != static_cast<int64_t>(bytes.size())) Panicf("unexpected EOF");
}

uint32_t randInt32(sampling::PRNG& prng, uint32_t mask) {
  uint8_t b[4];
  readRandom(prng, b);
  // Most significant byte first: bytes 12 34 56 78 give 0x12345678. The mask is applied after the
  // read, so all four bytes are consumed whatever the mask.
  const uint32_t v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
  return v & mask;
}

void checkSampleShape(const Poly& pol, int level, int N) {
  // Level() counts rows from zero, so writing at level 2 needs Level() >= 2, that is three rows;
  // rows longer than N are accepted.
  if (pol.Level() < level) {
    Panicf("cannot sample: polynomial has %d rows but the sampler writes %d", pol.Level() + 1, level + 1);
  }
  for (int j = 0; j <= level; ++j) {
    if (pol.Coeffs[j].size() < static_cast<size_t>(N)) {
      Panicf("cannot sample: row %d of the polynomial has %zu coefficients but the sampler writes %d", j,
             pol.Coeffs[j].size(), N);
    }
  }
}

Result<std::unique_ptr<Sampler>> NewSampler(std::shared_ptr<sampling::PRNG> prng, const Ring& baseRing,
                                            const DistributionParameters* X, bool montgomery) {
  // Runs before any cast, so a null source stops the program even when X is null or of a foreign
  // kind.
  checkRandomSource(prng.get());
  if (auto* g = dynamic_cast<const DiscreteGaussian*>(X)) {
    // A Sigma or Bound that leaves (almost) no acceptable draw would make reads retry
    // (practically) forever.
    if (Error err = CheckDiscreteGaussian(*g)) return Unexpected(err);
    return std::make_unique<GaussianSampler>(NewGaussianSampler(std::move(prng), baseRing, *g, montgomery));
  }
  if (auto* t = dynamic_cast<const Ternary*>(X)) {
    auto s = NewTernarySampler(std::move(prng), baseRing, *t, montgomery);
    if (!s) return Unexpected(s.error());
    return std::make_unique<TernarySampler>(std::move(*s));
  }
  if (dynamic_cast<const Uniform*>(X)) {
    return std::make_unique<UniformSampler>(NewUniformSampler(std::move(prng), baseRing));
  }
  if (auto* c = dynamic_cast<const CenteredBinomial*>(X)) {
    if (Error err = checkCBDEta(c->Eta)) return Unexpected(err);
    return std::make_unique<CBDSampler>(NewCBDSampler(std::move(prng), baseRing, *c, montgomery));
  }
  // A null X fails every dynamic_cast above and ends here, where DistributionTypeName names it.
  return Unexpected(Errorf(
      "invalid distribution: want ring.DiscreteGaussian, ring.Ternary, ring.Uniform or ring.CenteredBinomial but "
      "have %s",
      DistributionTypeName(X).c_str()));
}

Result<std::unique_ptr<Sampler>> NewSampler(std::shared_ptr<sampling::PRNG> prng, const Ring& baseRing,
                                            const DistributionParameters& X, bool montgomery) {
  return NewSampler(std::move(prng), baseRing, &X, montgomery);
}

}  // namespace lattice::ring
