// The number-theoretic transform of one row: Forward, ForwardLazy and Backward of the
// standard kind, at N = 1024 with the gate modulus 134215681 and with a 60-bit prime, and
// at N = 2^14 with a 60-bit prime. The transformer runs with the CPU level capped ("cpu": 0
// scalar, 1 AVX2, 2 AVX-512, 3 AVX-512 IFMA; a level the machine lacks is reported as an
// error) and the label names the path it takes; the
// package functions NTTStandard, NTTStandardLazy and INTTStandard always run the scalar
// kernels. Rows and tables are made outside the timed loop. ForwardDigits is the digit
// transform of the gate: the 7-bit digits of a reduced row, each transformed;
// three of them with folded keys (a gate's products, whose terms may be below 2q), four
// without (reduced). LATTICE_PATH_CHOICE ("integer", "float", "timed") picks between the
// two paths at AVX2 where there are two (cpu_features.h); the label says which ran.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lattice/ring/cpu_features.h"
#include "lattice/ring/digit_kernels.h"
#include "lattice/ring/ntt.h"
#include "lattice/ring/ntt_kernels.h"
#include "lattice/ring/primes.h"
#include "lattice/ring/subring.h"

namespace {

using lattice::ring::SubRing;

std::shared_ptr<SubRing> newSubRing(int logN, int bits) {
  const uint64_t nthRoot = uint64_t{2} << logN;
  uint64_t q = 134215681;
  if (bits != 27) {
    auto g = lattice::ring::NewNTTFriendlyPrimesGenerator(bits, nthRoot);
    q = g.NextDownstreamPrime().value();
  }
  auto s = lattice::ring::NewSubRingWithCustomNTT(
               1 << logN, q, lattice::ring::NewNumberTheoreticTransformerStandard, nthRoot)
               .value();
  if (lattice::Error err = s->generateNTTConstants()) std::abort();
  return s;
}

std::vector<uint64_t> randomRow(int N, uint64_t q) {
  std::mt19937_64 rng(1);
  std::vector<uint64_t> r(N);
  for (auto& x : r) x = rng() % q;
  return r;
}

using kernels = lattice::ring::nttKernelTables;
using choiceOf = lattice::ring::TimedChoice kernels::*;

// The path a transformer took: the CPU level's, and for the kernels with two paths at it
// the one the path choice took ("f64" the double-precision kernel, "scalar" the scalar
// kernel the 60-bit AVX2 one was timed slower than), with the choice in brackets. f64 or
// x64 is null for an operation without that second path: ForwardLazy has no
// double-precision kernel (it runs the 32-bit integer one) and no 60-bit AVX2 one (it
// runs the scalar one).
std::string pathLabel(const kernels* k, choiceOf f64, choiceOf x64) {
  using lattice::ring::nttPath;
  using lattice::ring::PathChoice;
  static constexpr const char* kPathNames[] = {"scalar", "avx2", "avx2x32", "avx2x64", "avx512", "avx512x32", "avx512x64"};
  const nttPath p = lattice::ring::nttPathFor(k);
  std::string label = kPathNames[static_cast<int>(p)];
  const PathChoice c = lattice::ring::CurrentPathChoice();
  if (p == nttPath::kAvx2x64 && x64 == nullptr) return "scalar";
  if (p == nttPath::kAvx2x32 && k->avx2f64 && f64 != nullptr) {
    const bool second = c == PathChoice::Float || (c == PathChoice::Timed && (k->*f64).Outcome().value_or(false));
    if (second) label = "avx2f64";
  } else if (p == nttPath::kAvx2x64 && c == PathChoice::Timed && !(k->*x64).Outcome().value_or(true)) {
    label = "scalar";
  } else {
    return label;
  }
  return label + " [" + std::string(lattice::ring::PathChoiceName(c)) + "]";
}

enum class Op { Forward, ForwardLazy, Backward, ScalarForward, ScalarForwardLazy, ScalarBackward };

void run(benchmark::State& state, Op op) {
  const int logN = static_cast<int>(state.range(0));
  const int bits = static_cast<int>(state.range(1));
  auto s = newSubRing(logN, bits);
  const int N = 1 << logN;
  std::vector<uint64_t> in = randomRow(N, s->Modulus);
  std::vector<uint64_t> out(N);
  const lattice::ring::NTTTable& t = *s->Table;
  const uint64_t q = s->Modulus;
  const bool transformer = op == Op::Forward || op == Op::ForwardLazy || op == Op::Backward;
  const auto level = static_cast<lattice::ring::CPULevel>(transformer ? state.range(2) : 0);
  if (level > lattice::ring::DetectedCPULevel()) {
    state.SkipWithError("this machine lacks the instructions of this level");
    return;
  }
  lattice::ring::ScopedCPULevelCap cap(level);
  for (auto _ : state) {
    switch (op) {
      case Op::Forward: s->ntt->Forward(in, out); break;
      case Op::ForwardLazy: s->ntt->ForwardLazy(in, out); break;
      case Op::Backward: s->ntt->Backward(in, out); break;
      case Op::ScalarForward:
        lattice::ring::NTTStandard(in, out, N, q, s->MRedConstant, s->BRedConstant,
                                   t.RootsForward);
        break;
      case Op::ScalarForwardLazy:
        lattice::ring::NTTStandardLazy(in, out, N, q, s->MRedConstant, t.RootsForward);
        break;
      case Op::ScalarBackward:
        lattice::ring::INTTStandard(in, out, N, t.NInv, q, s->MRedConstant, t.RootsBackward);
        break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (transformer) {
    const bool backward = op == Op::Backward;
    const bool lazy = op == Op::ForwardLazy;
    state.SetLabel(pathLabel(t.kernels.get(), lazy ? nullptr : backward ? &kernels::backwardF64 : &kernels::forwardF64,
                             lazy ? nullptr : backward ? &kernels::backward64 : &kernels::forward64));
  }
  state.SetItemsProcessed(state.iterations() * N);
}

void Forward(benchmark::State& state) { run(state, Op::Forward); }
void ForwardLazy(benchmark::State& state) { run(state, Op::ForwardLazy); }
void Backward(benchmark::State& state) { run(state, Op::Backward); }
void NTTStandard(benchmark::State& state) { run(state, Op::ScalarForward); }
void NTTStandardLazy(benchmark::State& state) { run(state, Op::ScalarForwardLazy); }
void INTTStandard(benchmark::State& state) { run(state, Op::ScalarBackward); }

void ForwardDigits(benchmark::State& state) {
  auto s = newSubRing(10, 27);
  const int N = 1 << 10;
  const std::vector<uint64_t> in = randomRow(N, s->Modulus);
  const auto count = static_cast<size_t>(state.range(1));
  std::vector<std::vector<uint64_t>> d(count, std::vector<uint64_t>(N));
  const std::vector<std::span<uint64_t>> digits(d.begin(), d.end());
  const auto level = static_cast<lattice::ring::CPULevel>(state.range(0));
  if (level > lattice::ring::DetectedCPULevel()) {
    state.SkipWithError("this machine lacks the instructions of this level");
    return;
  }
  lattice::ring::ScopedCPULevelCap cap(level);
  // Folded keys take their terms below 2q, the unfolded product reduced ones.
  const auto decompose = count == 3 ? lattice::ring::decomposeRowNTTBelow2Q : lattice::ring::decomposeRowNTT;
  for (auto _ : state) {
    decompose(*s, in, 7, 127, 0, digits, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetLabel(pathLabel(s->Table->kernels.get(), &kernels::digitsF64, &kernels::forward64));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count) * N);
}

// {log2 N, bit size of q, CPU level}; at 60 bits the vector paths are the 64-bit lanes of
// AVX2 and AVX-512.
#define NTT_PATH_ARGS                                                                     \
  ArgNames({"logN", "logQ", "cpu"})                                                      \
      ->Args({10, 27, 0})->Args({10, 27, 1})->Args({10, 27, 2})->Args({10, 27, 3})        \
      ->Args({10, 60, 0})->Args({10, 60, 1})->Args({10, 60, 2})                           \
      ->Args({14, 60, 0})->Args({14, 60, 1})->Args({14, 60, 2})
// {log2 N, bit size of q}
#define NTT_ARGS ArgNames({"logN", "logQ"})->Args({10, 27})->Args({10, 60})->Args({14, 60})

BENCHMARK(Forward)->NTT_PATH_ARGS;
BENCHMARK(ForwardLazy)->NTT_PATH_ARGS;
BENCHMARK(Backward)->NTT_PATH_ARGS;
BENCHMARK(ForwardDigits)->ArgNames({"cpu", "digits"})->ArgsProduct({{0, 1, 2, 3}, {3, 4}});
BENCHMARK(NTTStandard)->NTT_ARGS;
BENCHMARK(NTTStandardLazy)->NTT_ARGS;
BENCHMARK(INTTStandard)->NTT_ARGS;

}  // namespace

BENCHMARK_MAIN();
