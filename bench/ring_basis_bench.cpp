// Basis extension and gadget decomposition: ModUpExact from three 60-bit primes to two at
// N = 2^14, the centred mod-up and the NTT-form mod-down at the same size, and one digit of
// the decomposition at N = 1024.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "lattice/ring/basis_extension.h"
#include "lattice/ring/decomposer.h"
#include "lattice/ring/primes.h"
#include "lattice/ring/rings.h"

namespace {

using namespace lattice::ring;

// Collects `count` distinct primes of `bits` bits that support a transform of degree 2^logN, and
// records each one in `used`. Each call starts a fresh generator, so only the scan of `used` keeps
// a later call's primes apart from an earlier call's. Q and P share one `used` vector, so the two
// chains never hold the same modulus.
std::vector<uint64_t> primes(int bits, int logN, int count, std::vector<uint64_t>& used) {
  // The root order is 2 << logN, twice the degree: for logN = 14 it is 32768.
  NTTFriendlyPrimesGenerator g = NewNTTFriendlyPrimesGenerator(bits, uint64_t{2} << logN);
  std::vector<uint64_t> out;
  while (static_cast<int>(out.size()) < count) {
    uint64_t q = g.NextDownstreamPrime().value();
    bool seen = false;
    for (uint64_t u : used) seen |= u == q;
    if (seen) continue;
    used.push_back(q);
    out.push_back(q);
  }
  return out;
}

Ring ringOf(int logN, const std::vector<uint64_t>& moduli) {
  return NewRingFromType(1 << logN, moduli, Standard).value();
}

// The seed is fixed at 1, so every call draws the same raw 64-bit sequence, and each row is
// reduced by its own sub-ring's modulus. Rows 0 through Level() are filled, so the ring's moduli
// must cover every level of the polynomial.
void fillRandom(Poly& p, const Ring& r) {
  std::mt19937_64 rnd(1);
  for (int i = 0; i <= p.Level(); ++i)
    for (auto& w : p.Coeffs[i]) w = rnd() % r.SubRings()[i]->Modulus;
}

struct QP {
  Ring Q, P;
};

// The function-local static is built once, on first use, and the three N = 2^14 benchmarks share
// it. Prime search and ring tables therefore stay outside every timed loop. Q gets three 60-bit
// primes and P two more that differ from them.
const QP& rings14() {
  static const QP qp = [] {
    std::vector<uint64_t> used;
    std::vector<uint64_t> q = primes(60, 14, 3, used);
    std::vector<uint64_t> p = primes(60, 14, 2, used);
    return QP{ringOf(14, q), ringOf(14, p)};
  }();
  return qp;
}

void BM_ModUpExact_3to2_N16384(benchmark::State& state) {
  const QP& qp = rings14();
  // The mod-up constants depend only on the two moduli chains, so they are computed once before
  // timing.
  const ModUpConstants muc = GenModUpConstants(qp.Q.ModuliChain(), qp.P.ModuliChain());
  Poly in = qp.Q.NewPoly(), out = qp.P.NewPoly();
  fillRandom(in, qp.Q);
  for (auto _ : state) {
    ModUpExact(in.Coeffs, out.Coeffs, qp.Q, qp.P, muc);
    benchmark::DoNotOptimize(out.Coeffs[0].data());
  }
  // Items count ring coefficients, 16384 per iteration, not coefficients times rows.
  state.SetItemsProcessed(state.iterations() * qp.Q.N());
}
BENCHMARK(BM_ModUpExact_3to2_N16384);

void BM_ModUpQtoP_3to2_N16384(benchmark::State& state) {
  const QP& qp = rings14();
  const BasisExtender be = NewBasisExtender(qp.Q, qp.P);
  Poly in = qp.Q.NewPoly(), out = qp.P.NewPoly();
  fillRandom(in, qp.Q);
  for (auto _ : state) {
    // Levels 2 and 1 are one less than the modulus counts of Q and P, so every row of both chains
    // takes part.
    be.ModUpQtoP(2, 1, in, out);
    benchmark::DoNotOptimize(out.Coeffs[0].data());
  }
}
BENCHMARK(BM_ModUpQtoP_3to2_N16384);

void BM_ModDownQPtoQNTT_3and2_N16384(benchmark::State& state) {
  const QP& qp = rings14();
  const BasisExtender be = NewBasisExtender(qp.Q, qp.P);
  Poly inQ = qp.Q.NewPoly(), inP = qp.P.NewPoly(), out = qp.Q.NewPoly();
  fillRandom(inQ, qp.Q);
  fillRandom(inP, qp.P);
  for (auto _ : state) {
    // inQ and inP were filled from the same seed, so their rows start from identical raw draws
    // before each is reduced by its own modulus.
    be.ModDownQPtoQNTT(2, 1, inQ, inP, out);
    benchmark::DoNotOptimize(out.Coeffs[0].data());
  }
}
BENCHMARK(BM_ModDownQPtoQNTT_3and2_N16384);

// The gate-level setting: one modulus, no P; the digit is the centred input row.
void BM_DecomposeAndSplit_OneModulus_N1024(benchmark::State& state) {
  const Ring r = ringOf(10, {134215681});
  const Decomposer dec = NewDecomposer(r);
  Poly in = r.NewPoly(), outQ = r.NewPoly(), outP;
  fillRandom(in, r);
  for (auto _ : state) {
    // A P level of -1 means there is no P chain, so the default-constructed outP is passed and
    // left unused.
    dec.DecomposeAndSplit(0, -1, 0, 0, in, outQ, outP);
    benchmark::DoNotOptimize(outQ.Coeffs[0].data());
  }
}
BENCHMARK(BM_DecomposeAndSplit_OneModulus_N1024);

// Digits of one modulus written into three Q rows and two P rows.
void BM_DecomposeAndSplit_SingleModulusDigit_3and2_N1024(benchmark::State& state) {
  std::vector<uint64_t> used;
  // Q uses 55-bit primes and P uses 60-bit primes, drawn through one shared `used` list.
  const Ring q = ringOf(10, primes(55, 10, 3, used)), p = ringOf(10, primes(60, 10, 2, used));
  const Decomposer dec = NewDecomposer(q, p);
  Poly in = q.NewPoly(), outQ = q.NewPoly(), outP = p.NewPoly();
  fillRandom(in, q);
  for (auto _ : state) {
    // This call differs from the two-modulus case below only in its last two arguments, 1, 1 here
    // against 2, 0 there.
    dec.DecomposeAndSplit(2, 1, 1, 1, in, outQ, outP);
    benchmark::DoNotOptimize(outQ.Coeffs[0].data());
  }
}
BENCHMARK(BM_DecomposeAndSplit_SingleModulusDigit_3and2_N1024);

// A digit of two moduli extended to the other Q row and two P rows.
void BM_DecomposeAndSplit_TwoModulusDigit_3and2_N1024(benchmark::State& state) {
  std::vector<uint64_t> used;
  const Ring q = ringOf(10, primes(55, 10, 3, used)), p = ringOf(10, primes(60, 10, 2, used));
  const Decomposer dec = NewDecomposer(q, p);
  Poly in = q.NewPoly(), outQ = q.NewPoly(), outP = p.NewPoly();
  fillRandom(in, q);
  for (auto _ : state) {
    dec.DecomposeAndSplit(2, 1, 2, 0, in, outQ, outP);
    benchmark::DoNotOptimize(outQ.Coeffs[0].data());
  }
}
BENCHMARK(BM_DecomposeAndSplit_TwoModulusDigit_3and2_N1024);

}  // namespace

BENCHMARK_MAIN();
