// Division by the last modulus at N = 2^14 over three primes (55, 45 and 45 bits): the
// rounded division in the NTT domain (one backward and two forward lazy transforms of one
// row, fused kernels) and the floored division in the coefficient domain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "lattice/ring/primes.h"
#include "lattice/ring/rings.h"

namespace {

using namespace lattice::ring;

struct Setup {
  Ring r;
  Poly in;
  Poly out;
};

Setup setup() {
  const int N = 1 << 14;
  std::vector<uint64_t> moduli;
  for (int bits : {55, 45, 45}) {
    for (uint64_t q = (uint64_t{1} << bits) + 1 - 2 * N;; q -= 2 * N) {
      if (IsPrime(q) && std::find(moduli.begin(), moduli.end(), q) == moduli.end()) {
        moduli.push_back(q);
        break;
      }
    }
  }
  auto r = NewRingFromType(N, moduli, Standard);
  if (!r) throw std::runtime_error(r.error().Message());
  Setup s{*r, r->NewPoly(), r->NewPoly()};
  std::mt19937_64 rng(1);
  for (int i = 0; i <= s.r.Level(); ++i)
    for (uint64_t& c : s.in.Coeffs[static_cast<size_t>(i)]) c = rng() % moduli[static_cast<size_t>(i)];
  return s;
}

void BM_DivRoundByLastModulusNTT(benchmark::State& state) {
  Setup s = setup();
  for (auto _ : state) {
    s.r.DivRoundByLastModulusNTT(s.in, s.out);
    benchmark::DoNotOptimize(s.out.Coeffs[0].data());
  }
}
BENCHMARK(BM_DivRoundByLastModulusNTT)->Unit(benchmark::kMicrosecond);

void BM_DivFloorByLastModulus(benchmark::State& state) {
  Setup s = setup();
  for (auto _ : state) {
    s.r.DivFloorByLastModulus(s.in, s.out);
    benchmark::DoNotOptimize(s.out.Coeffs[0].data());
  }
}
BENCHMARK(BM_DivFloorByLastModulus)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
