// Reading a ring description (Ring::UnmarshalJSON): chains of K distinct 50-bit primes at
// N = 16, the description written by the library outside the timed loop. The cost per
// sub-ring should stay flat as K grows; "bytes" is the size of the description.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "lattice/ring/primes.h"
#include "lattice/ring/rings.h"

namespace {

using namespace lattice::ring;

std::vector<uint8_t> description(int count) {
  constexpr int kN = 16;
  NTTFriendlyPrimesGenerator g = NewNTTFriendlyPrimesGenerator(50, 2 * kN);
  std::vector<uint64_t> moduli;
  while (static_cast<int>(moduli.size()) < count) moduli.push_back(g.NextAlternatingPrime().value());
  return NewRingFromType(kN, moduli, Standard).value().MarshalJSON().value();
}

void UnmarshalJSON(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<uint8_t> js = description(count);
  for (auto _ : state) {
    Ring r;
    if (lattice::Error err = r.UnmarshalJSON(js)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = static_cast<double>(js.size());
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(UnmarshalJSON)->Arg(10)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
