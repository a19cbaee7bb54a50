/*
 * Builds a pair sampler from one ring::UniformSampler for each side the pair ring has, both on one
 * shared PRNG, and fills a pair polynomial's Q rows, then its P rows, from that single stream.
 */
#include "lattice/ring/ringqp/uniform_sampler.h"

namespace lattice::ringqp {

UniformSampler NewUniformSampler(std::shared_ptr<sampling::PRNG> prng, const Ring& r) {
  // Here too, for a pair ring without either side.
  ring::checkRandomSource(prng.get());
  std::optional<ring::UniformSampler> q, p;
  if (r.RingQ) q = ring::NewUniformSampler(prng, *r.RingQ);
  if (r.RingP) p = ring::NewUniformSampler(prng, *r.RingP);
  return UniformSampler(std::move(q), std::move(p));
}

UniformSampler UniformSampler::AtLevel(int levelQ, int levelP) const {
  std::optional<ring::UniformSampler> q, p;
  // A negative level drops that side, so Read leaves the rows of that side untouched.
  if (samplerQ_ && levelQ >= 0) q = samplerQ_->AtLevel(levelQ);
  if (samplerP_ && levelP >= 0) p = samplerP_->AtLevel(levelP);
  return UniformSampler(std::move(q), std::move(p));
}

void UniformSampler::Read(Poly& p) {
  if (samplerQ_) samplerQ_->Read(p.Q);
  if (samplerP_) samplerP_->Read(p.P);
}

}  // namespace lattice::ringqp
