// Coefficient-wise products, the NTT-domain automorphism, the digit split and the ring's
// forward transform on one row of N = 1024 words modulo the gate modulus 134215681, the
// shapes of blind rotation; and the products modulo a 60-bit prime, with the CPU level
// capped ("cpu": 0 scalar, 2 AVX-512). The others take the paths LATTICE_CPU_CAP allows.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "lattice/ring/cpu_features.h"
#include "lattice/ring/digit_kernels.h"
#include "lattice/ring/ring.h"

namespace {

using namespace lattice::ring;

constexpr uint64_t kGateQ = 134215681;

const Ring& gateRing(int N) {
  static Ring r = [N] {
    auto made = NewRingFromType(N, {kGateQ}, Standard);
    if (!made) std::abort();
    return *made;
  }();
  return r;
}

Poly randomPoly(const Ring& r, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Poly p = r.NewPoly();
  for (auto& row : p.Coeffs)
    for (auto& x : row) x = rng() % kGateQ;
  return p;
}

void BM_MulCoeffsMontgomery(benchmark::State& state) {
  const Ring& r = gateRing(static_cast<int>(state.range(0)));
  Poly a = randomPoly(r, 1), b = randomPoly(r, 2), c = r.NewPoly();
  for (auto _ : state) {
    r.MulCoeffsMontgomery(a, b, c);
    benchmark::DoNotOptimize(c.Coeffs[0].data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * r.N());
}
BENCHMARK(BM_MulCoeffsMontgomery)->Arg(1024);

void BM_MulCoeffsMontgomeryLazyThenAddLazy(benchmark::State& state) {
  const Ring& r = gateRing(static_cast<int>(state.range(0)));
  Poly a = randomPoly(r, 1), b = randomPoly(r, 2), c = r.NewPoly();
  int64_t n = 0;
  for (auto _ : state) {
    // The accumulator stays far below 2^64 for 2^30 terms of 2^28; restart it well before.
    if (++n == (int64_t{1} << 20)) {
      c.Zero();
      n = 0;
    }
    r.MulCoeffsMontgomeryLazyThenAddLazy(a, b, c);
    benchmark::DoNotOptimize(c.Coeffs[0].data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * r.N());
}
BENCHMARK(BM_MulCoeffsMontgomeryLazyThenAddLazy)->Arg(1024);

// Modulo the 60-bit prime 2^60 - 2^18 + 1.
void BM_MulCoeffsMontgomery60(benchmark::State& state) {
  constexpr uint64_t q = 1152921504606584833ULL;
  static const Ring r = [] {
    auto made = NewRingFromType(1024, {q}, Standard);
    if (!made) std::abort();
    return *made;
  }();
  const auto level = static_cast<CPULevel>(state.range(0));
  if (level > DetectedCPULevel()) {
    state.SkipWithError("this machine lacks the instructions of this level");
    return;
  }
  ScopedCPULevelCap cap(level);
  std::mt19937_64 rng(1);
  Poly a = r.NewPoly(), b = r.NewPoly(), c = r.NewPoly();
  for (auto& x : a.Coeffs[0]) x = rng() % q;
  for (auto& x : b.Coeffs[0]) x = rng() % q;
  for (auto _ : state) {
    r.MulCoeffsMontgomery(a, b, c);
    benchmark::DoNotOptimize(c.Coeffs[0].data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * r.N());
}
BENCHMARK(BM_MulCoeffsMontgomery60)->ArgName("cpu")->Arg(0)->Arg(2);

void BM_AutomorphismNTTWithIndex(benchmark::State& state) {
  const Ring& r = gateRing(static_cast<int>(state.range(0)));
  Poly a = randomPoly(r, 1), out = r.NewPoly();
  auto index = AutomorphismNTTIndex(r.N(), r.NthRoot(), 5);
  if (!index) std::abort();
  for (auto _ : state) {
    r.AutomorphismNTTWithIndex(a, *index, out);
    benchmark::DoNotOptimize(out.Coeffs[0].data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * r.N());
}
BENCHMARK(BM_AutomorphismNTTWithIndex)->Arg(1024);

// The portable loops of the same two kernels, for comparison with the vector paths.
void BM_MulCoeffsMontgomeryScalarLoop(benchmark::State& state) {
  const Ring& r = gateRing(static_cast<int>(state.range(0)));
  Poly a = randomPoly(r, 1), b = randomPoly(r, 2), c = r.NewPoly();
  const SubRing& s = *r.SubRings()[0];
  ScopedCPULevelCap scalar(CPULevel::Scalar);
  for (auto _ : state) {
    mulcoeffsmontgomeryvec(a.Coeffs[0], b.Coeffs[0], c.Coeffs[0], s.Modulus, s.MRedConstant);
    benchmark::DoNotOptimize(c.Coeffs[0].data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * r.N());
}
BENCHMARK(BM_MulCoeffsMontgomeryScalarLoop)->Arg(1024);

void BM_MulCoeffsMontgomeryLazyThenAddLazyScalarLoop(benchmark::State& state) {
  const Ring& r = gateRing(static_cast<int>(state.range(0)));
  Poly a = randomPoly(r, 1), b = randomPoly(r, 2), c = r.NewPoly();
  const SubRing& s = *r.SubRings()[0];
  int64_t n = 0;
  ScopedCPULevelCap scalar(CPULevel::Scalar);
  for (auto _ : state) {
    if (++n == (int64_t{1} << 20)) {
      c.Zero();
      n = 0;
    }
    mulcoeffsmontgomerylazythenaddlazyvec(a.Coeffs[0], b.Coeffs[0], c.Coeffs[0], s.Modulus, s.MRedConstant);
    benchmark::DoNotOptimize(c.Coeffs[0].data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * r.N());
}
BENCHMARK(BM_MulCoeffsMontgomeryLazyThenAddLazyScalarLoop)->Arg(1024);

void BM_AddRow(benchmark::State& state) {
  const Ring& r = gateRing(static_cast<int>(state.range(0)));
  Poly a = randomPoly(r, 1), b = randomPoly(r, 2), c = r.NewPoly();
  for (auto _ : state) {
    r.Add(a, b, c);
    benchmark::DoNotOptimize(c.Coeffs[0].data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * r.N());
}
BENCHMARK(BM_AddRow)->Arg(1024);

// The forward transform of one row through the ring, its argument checks included.
void BM_RingNTT(benchmark::State& state) {
  const Ring& r = gateRing(static_cast<int>(state.range(0)));
  Poly a = randomPoly(r, 1), c = r.NewPoly();
  for (auto _ : state) {
    r.NTT(a, c);
    benchmark::DoNotOptimize(c.Coeffs[0].data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * r.N());
}
BENCHMARK(BM_RingNTT)->Arg(1024);

// The digit split of the gate's gadget products: four base-2^7 digits of a row of
// residues, each into its own row.
void BM_DecomposeRow(benchmark::State& state) {
  const Ring& r = gateRing(static_cast<int>(state.range(0)));
  Poly x = randomPoly(r, 1);
  std::vector<std::vector<uint64_t>> digits(4, std::vector<uint64_t>(r.N()));
  const std::vector<std::span<uint64_t>> rows(digits.begin(), digits.end());
  for (auto _ : state) {
    decomposeRow(x.Coeffs[0], 7, digitMask(7), 0, rows);
    benchmark::DoNotOptimize(digits[3].data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * r.N());
}
BENCHMARK(BM_DecomposeRow)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
