/*
 * Fills or adds uniform residues into rows 0..level by rejection sampling: each coefficient takes
 * the next big-endian 8-byte word from a 1024-byte block, ANDs it with the row's Mask and redraws
 * while the result is not below q. Read, ReadAndAdd and ReadNew share one loop and differ only in
 * the policy F that stores or adds each value.
 */
#include "lattice/ring/uniform_sampler.h"

#include <array>

namespace lattice::ring {

UniformSampler NewUniformSampler(std::shared_ptr<sampling::PRNG> prng, const Ring& baseRing) {
  return UniformSampler(baseSampler{std::move(prng), baseRing});
}

UniformSampler UniformSampler::AtLevel(int level) const { return UniformSampler(base_.AtLevel(level)); }

std::unique_ptr<Sampler> UniformSampler::atLevel(int level) const {
  return std::make_unique<UniformSampler>(AtLevel(level));
}

void UniformSampler::Read(Poly& pol) { read<overwriteCoefficient>(pol); }

void UniformSampler::ReadAndAdd(Poly& pol) { read<addCoefficient>(pol); }

Poly UniformSampler::ReadNew() {
  Poly pol = base_.baseRing.NewPoly();
  Read(pol);
  return pol;
}

template <typename F>
void UniformSampler::read(Poly& pol) {
  const Ring& r = base_.baseRing;
  const int level = r.Level();
  const int N = r.N();
  checkSampleShape(pol, level, N);
  sampling::PRNG& prng = *base_.prng;

  std::array<uint8_t, 1024> buffer;
  // Every call starts on a fresh block, so bytes left unused by an earlier call are discarded.
  readRandom(prng, buffer);
  size_t ptr = 0;
  for (int j = 0; j <= level; ++j) {
    const uint64_t q = r.SubRings()[j]->Modulus;
    const uint64_t mask = r.SubRings()[j]->Mask;
    uint64_t* row = pol.Coeffs[j].data();
    for (int k = 0; k < N; ++k) {
      uint64_t v;
      do {
        // The block is refilled only when another word is needed, so no block is drawn after the
        // last coefficient.
        if (ptr == buffer.size()) {
          readRandom(prng, buffer);
          ptr = 0;
        }
        const uint8_t* b = buffer.data() + ptr;
        v = (uint64_t{b[0]} << 56) | (uint64_t{b[1]} << 48) | (uint64_t{b[2]} << 40) | (uint64_t{b[3]} << 32) |
            (uint64_t{b[4]} << 24) | (uint64_t{b[5]} << 16) | (uint64_t{b[6]} << 8) | uint64_t{b[7]};
        v &= mask;
        ptr += 8;
      } while (v >= q);
      row[k] = F::apply(row[k], v, q);
    }
  }
}

}  // namespace lattice::ring
