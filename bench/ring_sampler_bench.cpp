// Samplers at N = 1024 over one modulus (134215681) and over three moduli, reading a cheap
// counter-mode stream (the samplers' own cost), the system source, or a keyed BLAKE2Xb stream.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "lattice/ring/gaussian_sampler.h"
#include "lattice/ring/rings.h"
#include "lattice/ring/ternary_sampler.h"
#include "lattice/ring/uniform_sampler.h"
#include "lattice/utils/sampling/keyed_prng.h"
#include "lattice/utils/sampling/prng.h"

namespace {

using namespace lattice;
using namespace lattice::ring;

// splitmix64 in counter mode: fast, deterministic, not for keys.
class counterPRNG final : public sampling::PRNG {
 public:
  // Each whole 8-byte word is copied in, and any tail is taken from the leading bytes of one more
  // word whose remaining bytes are dropped. For 13 bytes, one word fills bytes 0 to 7 and 5 bytes
  // of a second word fill the rest. The next Read starts on a new word. The call always reports
  // the full length and no error.
  IOResult Read(std::span<uint8_t> bytes) override {
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
      const uint64_t z = next();
      std::memcpy(bytes.data() + i, &z, 8);
    }
    if (i < bytes.size()) {
      const uint64_t z = next();
      std::memcpy(bytes.data() + i, &z, bytes.size() - i);
    }
    return {static_cast<int64_t>(bytes.size()), {}};
  }

 private:
  // Each call advances the state by a fixed odd increment, wrapping modulo 2^64, then mixes it
  // with three shift-xor-multiply steps. Because state_ starts at 1, every new instance yields the
  // same stream.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  uint64_t state_ = 1;
};

// A value of 1 selects the single gate modulus. Any other value selects the three-modulus chain.
Ring benchRing(int64_t moduli) {
  const std::vector<uint64_t> one = {134215681};
  const std::vector<uint64_t> three = {134215681, 1073692673, 1152921504606830593};
  auto r = NewRingFromType(1024, moduli == 1 ? one : three, Standard);
  if (!r) throw std::runtime_error(r.error().Message());
  return *r;
}

// Kind 0 selects the counter stream and kind 1 the system source. Any other kind builds a keyed
// stream from a fixed 32-byte seed, so that stream repeats from run to run.
std::shared_ptr<sampling::PRNG> benchPRNG(int64_t kind) {
  if (kind == 0) return std::make_shared<counterPRNG>();
  if (kind == 1) return std::make_shared<sampling::ThreadSafePRNG>();
  std::vector<uint8_t> seed(32, 7);
  auto keyed = sampling::NewKeyedPRNG(seed);
  if (!keyed) throw std::runtime_error(keyed.error().Message());
  return std::shared_ptr<sampling::PRNG>(std::move(*keyed));
}

void setLabel(benchmark::State& state) {
  static const char* const labels[] = {"counter stream", "system source", "keyed stream"};
  // Only sources 0 to 2 index the table, and args() registers no others.
  state.SetLabel(labels[state.range(1)]);
}

template <typename S>
void run(benchmark::State& state, S& sampler, const Ring& r) {
  // One polynomial is reused, and each iteration overwrites all its rows with fresh samples.
  Poly p = r.NewPoly();
  for (auto _ : state) {
    sampler.Read(p);
    benchmark::DoNotOptimize(p.Coeffs[0].data());
  }
  setLabel(state);
}

void BM_Uniform(benchmark::State& state) {
  Ring r = benchRing(state.range(0));
  // Each benchmark builds its own source, so counter streams are never shared between runs.
  UniformSampler s = NewUniformSampler(benchPRNG(state.range(1)), r);
  run(state, s, r);
}

void BM_TernaryP(benchmark::State& state, double P) {
  Ring r = benchRing(state.range(0));
  auto s = NewTernarySampler(benchPRNG(state.range(1)), r, Ternary(P, 0), false);
  if (!s) throw std::runtime_error(s.error().Message());
  run(state, *s, r);
}

void BM_TernaryHalf(benchmark::State& state) { BM_TernaryP(state, 0.5); }
void BM_TernaryTwoThirds(benchmark::State& state) { BM_TernaryP(state, 2.0 / 3); }

void BM_TernaryWeight64(benchmark::State& state) {
  Ring r = benchRing(state.range(0));
  auto s = NewTernarySampler(benchPRNG(state.range(1)), r, Ternary(0, 64), false);
  if (!s) throw std::runtime_error(s.error().Message());
  run(state, *s, r);
}

void BM_Gaussian(benchmark::State& state) {
  Ring r = benchRing(state.range(0));
  // The second parameter is six times the first.
  GaussianSampler s = NewGaussianSampler(benchPRNG(state.range(1)), r, DiscreteGaussian(3.2, 19.2), false);
  run(state, s, r);
}

// {moduli, source}: source 0 = counter stream, 1 = system source, 2 = keyed stream.
void args(benchmark::internal::Benchmark* b) {
  // Each of the five samplers is registered with six {moduli, source} pairs, 30 runs in all.
  for (int64_t m : {1, 3})
    for (int64_t src : {0, 1, 2}) b->Args({m, src});
}

BENCHMARK(BM_Uniform)->Apply(args);
BENCHMARK(BM_TernaryHalf)->Apply(args);
BENCHMARK(BM_TernaryTwoThirds)->Apply(args);
BENCHMARK(BM_TernaryWeight64)->Apply(args);
BENCHMARK(BM_Gaussian)->Apply(args);

}  // namespace

BENCHMARK_MAIN();
