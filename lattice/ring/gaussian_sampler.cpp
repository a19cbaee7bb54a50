#include "lattice/ring/gaussian_sampler.h"

#include <gmpxx.h>

#include <cmath>
#include <cstring>

#include "lattice/ring/cpu_features.h"
#include "lattice/ring/gaussian_sampler_avx512.h"

#include "lattice/utils/bignum/rand_int.h"
#include "lattice/utils/fp_env.h"

namespace lattice::ring {

namespace {

constexpr double zigguratR = 3.442619855899;
constexpr double zigguratInvR = 0.29047645161474317;
constexpr double wideSigma = 9007199254740992.0;       // 2^53
constexpr double wideBound = 18446744073709551616.0;   // 2^64

zigguratTables buildZiggurat() {
  const fpenv::NearestScope nearest;
  constexpr double m = 2147483648.0;  // 2^31
  constexpr double r = zigguratR;
  constexpr double v = 9.91256303526217e-3;
  zigguratTables z{};
  const double f = std::exp(-0.5 * r * r);
  const double g = v / f;
  z.kn[0] = static_cast<uint32_t>((r / g) * m);
  z.kn[1] = 0;
  z.wn[0] = static_cast<float>(g / m);
  z.wn[127] = static_cast<float>(r / m);
  z.fn[0] = 1.0f;
  z.fn[127] = static_cast<float>(f);
  double d = r, t = r;
  for (int i = 126; i >= 1; --i) {
    d = std::sqrt(-2 * std::log(v / d + std::exp(-0.5 * d * d)));
    z.kn[i + 1] = static_cast<uint32_t>((d / t) * m);
    t = d;
    z.fn[i] = static_cast<float>(std::exp(-0.5 * d * d));
    z.wn[i] = static_cast<float>(d / m);
  }
  return z;
}

// Values of a float draw that rounds to c with sign bit s, per row: c for s = 1 and the
// ring's negation q - c for s = 0, so a zero with s = 0 is written as q.
template <typename F>
inline void writeSigned(Poly& pol, int level, const Ring& r, int k, uint64_t c, uint32_t s) {
  // Branch-free select: the sign is a fair coin, so a branch would miss half the time.
  const uint64_t keepNegation = uint64_t{0} - static_cast<uint64_t>(s ^ 1);
  for (int j = 0; j <= level; ++j) {
    const uint64_t q = r.SubRings()[j]->Modulus;
    uint64_t& x = pol.Coeffs[j][k];
    x = F::apply(x, c ^ ((c ^ (q - c)) & keepNegation), q);
  }
}

}  // namespace

const zigguratTables& gaussianZiggurat() {
  static const zigguratTables z = buildZiggurat();
  return z;
}

gaussianWordStream::gaussianWordStream(sampling::PRNG& prng) : prng_(prng) { readRandom(prng_, buffer_); }

void gaussianWordStream::refill() {
  readRandom(prng_, buffer_);
  cursor_ = 0;
}

namespace {

// Steps 4 and 5 of a draw (base layer and wedges), entered for about 1.2% of layer words.
// Returns false when the layer word is rejected and a new one must be taken.
[[gnu::noinline]] bool normFloat64Slow(gaussianWordStream& words, const zigguratTables& z, uint32_t i, double x,
                                       double& out) {
  if (i == 0) {
    // Base layer: the tail beyond r, by Marsaglia's exponential rejection.
    for (;;) {
      const double l1 = -std::log(words.nextUniform());
      const double u2 = words.nextUniform();
      const double t = l1 * zigguratInvR;
      if (t * t <= -2 * std::log(u2)) {
        out = std::fma(l1, zigguratInvR, zigguratR);
        return true;
      }
    }
  }
  // Wedge between layers i - 1 and i.
  const float u = static_cast<float>(words.nextUniform());
  const float y = std::fmaf(z.fn[i - 1] - z.fn[i], u, z.fn[i]);
  const float e = static_cast<float>(std::exp(-0.5 * x * x));
  out = x;
  return y < e;
}

inline normalVariate normFloat64Inline(gaussianWordStream& words, const zigguratTables& z) {
  for (;;) {
    // Only the first 4 bytes of the layer word are used.
    const uint32_t w = static_cast<uint32_t>(words.nextWord());
    const uint32_t i = w & 0x7F;
    const uint32_t m = w & 0x7FFFFFFF;
    const uint32_t s = w >> 31;
    const double x = static_cast<double>(z.wn[i]) * static_cast<double>(m);
    if (m < z.kn[i]) [[likely]] return {s, x};
    double out;
    if (normFloat64Slow(words, z, i, x, out)) return {s, out};
  }
}

}  // namespace

normalVariate normFloat64(gaussianWordStream& words) {
  const fpenv::NearestScope nearest;
  return normFloat64Inline(words, gaussianZiggurat());
}

namespace {

// The expected number of draws per coefficient, for finite non-negative Sigma and Bound.
double expectedDraws(const DiscreteGaussian& xe) {
  if (xe.Sigma == 0) return 1;
  const double accept = std::erf(xe.Bound / xe.Sigma / std::sqrt(2.0));
  return accept > 0 ? 1 / accept : HUGE_VAL;
}

}  // namespace

bool gaussianParametersSamplable(const DiscreteGaussian& xe) { return !CheckDiscreteGaussian(xe); }

Error CheckDiscreteGaussian(const DiscreteGaussian& xe) {
  const fpenv::NearestScope nearest;
  if (!std::isfinite(xe.Sigma) || !std::isfinite(xe.Bound) || xe.Sigma < 0 || xe.Bound < 0 ||
      (xe.Bound == 0 && xe.Sigma != 0)) {
    return Errorf(
        "invalid DiscreteGaussian: Sigma and Bound must be finite and non-negative, and Bound > 0 when "
        "Sigma > 0, but have Sigma = %g and Bound = %g",
        xe.Sigma, xe.Bound);
  }
  if (const double draws = expectedDraws(xe); draws > MaxExpectedGaussianDraws) {
    return Errorf(
        "invalid DiscreteGaussian: Bound = %g is too far below Sigma = %g: a coefficient would take %.3g draws on "
        "average, at most %g are allowed",
        xe.Bound, xe.Sigma, draws, MaxExpectedGaussianDraws);
  }
  return Error();
}

GaussianSampler NewGaussianSampler(std::shared_ptr<sampling::PRNG> prng, const Ring& baseRing,
                                   const DiscreteGaussian& xe, bool montgomery) {
  return GaussianSampler(baseSampler{std::move(prng), baseRing}, xe, montgomery);
}

GaussianSampler GaussianSampler::AtLevel(int level) const {
  return GaussianSampler(base_.AtLevel(level), xe_, montgomery_);
}

std::unique_ptr<Sampler> GaussianSampler::atLevel(int level) const {
  return std::make_unique<GaussianSampler>(AtLevel(level));
}

void GaussianSampler::Read(Poly& pol) { read<overwriteCoefficient>(pol); }

void GaussianSampler::ReadAndAdd(Poly& pol) { read<addCoefficient>(pol); }

Poly GaussianSampler::ReadNew() {
  Poly pol = base_.baseRing.NewPoly();
  Read(pol);
  return pol;
}

template <typename F>
void GaussianSampler::read(Poly& pol) {
  const Ring& r = base_.baseRing;
  checkSampleShape(pol, r.Level(), r.N());
  // Draws, their products with Sigma and their roundings as round to nearest gives them.
  const fpenv::NearestScope nearest;
  if (!gaussianParametersSamplable(xe_)) {
    Panicf("cannot sample -> DiscreteGaussian with Sigma = %g and Bound = %g admits no sample", xe_.Sigma,
           xe_.Bound);
  }
  if (xe_.Sigma > wideSigma && xe_.Bound > wideBound) {
    readWide<F>(pol);
  } else {
    readFloat<F>(pol);
  }
  if (montgomery_) r.MForm(pol, pol);
}

template <typename F>
void GaussianSampler::readFloat(Poly& pol) {
  const Ring& r = base_.baseRing;
  const int level = r.Level();
  const int N = r.N();
  const double sigma = xe_.Sigma;
  const double bound = xe_.Bound;
  gaussianWordStream words(*base_.prng);
  const zigguratTables& z = gaussianZiggurat();
  const bool vector = CPUAtLeast(CPULevel::AVX512);
  for (int k = 0; k < N; ++k) {
    if (vector && k + 8 <= N) {
      if (const uint8_t* block = words.peekWords(8)) {
        uint64_t c[8];
        uint32_t s[8];
        const int count = detail::zigguratBlock8(block, z, sigma, bound, c, s);
        words.take(static_cast<size_t>(count));
        // writeSigned for the block, row by row.
        for (int j = 0; j <= level; ++j) {
          const uint64_t q = r.SubRings()[j]->Modulus;
          uint64_t* row = pol.Coeffs[j].data() + k;
          for (int l = 0; l < count; ++l) {
            const uint64_t keepNegation = uint64_t{0} - static_cast<uint64_t>(s[l] ^ 1);
            row[l] = F::apply(row[l], c[l] ^ ((c[l] ^ (q - c[l])) & keepNegation), q);
          }
        }
        k += count;
        if (count == 8) {
          --k;
          continue;
        }
      }
    }
    normalVariate v;
    do {
      v = normFloat64Inline(words, z);
    } while (v.magnitude * sigma > bound);
    // A non-negative value below 2^64 unless Bound is at the very top of the float path.
    const double rounded = std::fma(sigma, v.magnitude, 0.5);
    const uint64_t c = rounded < wideBound ? static_cast<uint64_t>(rounded) : UINT64_MAX;
    writeSigned<F>(pol, level, r, k, c, v.sign);
  }
}

template <typename F>
void GaussianSampler::readWide(Poly& pol) {
  const Ring& r = base_.baseRing;
  const int level = r.Level();
  const int N = r.N();
  const double sigma = xe_.Sigma;
  const mpz_class bound(std::trunc(xe_.Bound));
  sampling::PRNG& prng = *base_.prng;
  gaussianWordStream words(prng);
  const zigguratTables& z = gaussianZiggurat();
  mpz_class v, a, absV;
  for (int k = 0; k < N; ++k) {
    for (;;) {
      const normalVariate x = normFloat64Inline(words, z);
      v = std::trunc(std::fma(sigma, x.magnitude, 0.5));
      // The float carries 53 bits; fill the bits below them uniformly.
      a = v >> 53;
      if (a > 0) v += bignum::RandInt(prng, a);
      if (x.sign == 0) v = -v;
      absV = abs(v);
      if (absV <= bound) break;
    }
    for (int j = 0; j <= level; ++j) {
      const uint64_t q = r.SubRings()[j]->Modulus;
      const uint64_t value = mpz_fdiv_ui(v.get_mpz_t(), q);
      uint64_t& c = pol.Coeffs[j][k];
      c = F::apply(c, value, q);
    }
  }
}

}  // namespace lattice::ring
