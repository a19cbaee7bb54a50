#include "lattice/ring/ntt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "lattice/ring/cpu_features.h"
#include "lattice/ring/cpu_levels_test.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/ntt_avx2.h"
#include "lattice/ring/ntt_avx2_32.h"
#include "lattice/ring/ntt_avx2_64.h"
#include "lattice/ring/ntt_avx2_f64.h"
#include "lattice/ring/ntt_avx512.h"
#include "lattice/ring/ntt_avx512_32.h"
#include "lattice/ring/ntt_avx512_64.h"
#include "lattice/ring/ntt_kernels.h"

namespace lattice::ring {
namespace {

using u128 = unsigned __int128;
using Row = std::vector<uint64_t>;

constexpr uint64_t kGateQ = 134215681;                // 2^11 | q - 1
constexpr uint64_t kQ60 = 1152921504606584833ULL;     // 2^60 - 2^18 + 1
constexpr uint64_t kQ61 = 2305843009211662337ULL;     // below 2^61, 2^16 | q - 1

uint64_t mulMod(uint64_t a, uint64_t b, uint64_t q) { return static_cast<uint64_t>(u128(a) * b % q); }

uint64_t bitrev(uint64_t j, int bits) {
  uint64_t r = 0;
  for (int i = 0; i < bits; ++i) r |= ((j >> i) & 1) << (bits - 1 - i);
  return r;
}

int log2i(int n) { return std::countr_zero(unsigned(n)); }

// Sub-rings are built once per (kind, N, q) and shared by the tests.
std::shared_ptr<SubRing> subRing(bool conjugate, int N, uint64_t q) {
  static std::map<std::tuple<bool, int, uint64_t>, std::shared_ptr<SubRing>> cache;
  auto& s = cache[{conjugate, N, q}];
  if (!s) {
    auto r = NewSubRingWithCustomNTT(
        N, q,
        conjugate ? NewNumberTheoreticTransformerConjugateInvariant
                  : NewNumberTheoreticTransformerStandard,
        uint64_t(conjugate ? 4 : 2) * N);
    if (!r) ADD_FAILURE() << r.error().Message();
    s = *r;
    Error err = s->generateNTTConstants();
    if (err) ADD_FAILURE() << err.Message();
  }
  return s;
}

Row randomRow(std::mt19937_64& rng, int N, uint64_t bound) {
  Row r(N);
  for (auto& x : r) x = rng() % bound;
  return r;
}

// The negacyclic product modulo X^N + 1 and q, schoolbook.
Row negacyclic(const Row& a, const Row& b, uint64_t q) {
  const size_t N = a.size();
  Row c(N, 0);
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = 0; j < N; ++j) {
      const uint64_t p = mulMod(a[i], b[j], q);
      const size_t k = i + j;
      if (k < N) {
        c[k] = (c[k] + p) % q;
      } else {
        c[k - N] = (c[k - N] + q - p) % q;
      }
    }
  }
  return c;
}

uint64_t evalAt(const Row& a, uint64_t x, uint64_t q) {
  uint64_t r = 0;
  for (size_t i = a.size(); i-- > 0;) r = (mulMod(r, x, q) + a[i]) % q;
  return r;
}

// psi of order NthRoot from the primitive root, independently of the root tables.
uint64_t psiOf(const SubRing& s) {
  const uint64_t q = s.Modulus;
  return ModExp(s.Table->PrimitiveRoot, (q - 1) / s.NthRoot(), q);
}

struct ProductCase {
  int N;
  uint64_t q;
};

class NTTProduct : public ::testing::TestWithParam<ProductCase> {};

// INTT(NTT(a) * NTT(b)) is the negacyclic product, through the reduced and the lazy forms.
TEST_P(NTTProduct, MatchesSchoolbook) {
  const auto [N, q] = GetParam();
  auto s = subRing(false, N, q);
  std::mt19937_64 rng(N * 31 + q);
  for (int trial = 0; trial < 3; ++trial) {
    const Row a = randomRow(rng, N, q);
    const Row b = randomRow(rng, N, q);
    Row A(N), B(N), C(N), c(N);
    s->NTT(a, A);
    s->NTTLazy(b, B);
    for (int i = 0; i < N; ++i) {
      ASSERT_LT(A[i], q);
      ASSERT_LT(B[i], 6 * q);
      C[i] = MRed(A[i], MForm(B[i], q, s->BRedConstant), q, s->MRedConstant);
    }
    s->INTT(C, c);
    EXPECT_EQ(c, negacyclic(a, b, q));
    Row cl(N);
    s->INTTLazy(C, cl);
    for (int i = 0; i < N; ++i) {
      if (N >= 16) {
        ASSERT_EQ(cl[i], c[i]);
      } else {
        ASSERT_GE(cl[i], 1u);
        ASSERT_LE(cl[i], 2 * q - 1);
        ASSERT_EQ(cl[i] % q, c[i]);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Degrees, NTTProduct,
                         ::testing::Values(ProductCase{8, kGateQ}, ProductCase{16, kGateQ},
                                           ProductCase{32, kGateQ}, ProductCase{1024, kGateQ},
                                           ProductCase{8, kQ60}, ProductCase{16, kQ60},
                                           ProductCase{32, kQ60}, ProductCase{1024, kQ60}));

// Slot i of the standard transform is a(psi^(2 bitrev(i) + 1)).
TEST(NTTStandard, EvaluatesAtOddPowers) {
  for (auto [N, q] : {std::pair{8, kGateQ}, std::pair{16, kQ61}, std::pair{64, kGateQ},
                      std::pair{256, kQ60}}) {
    auto s = subRing(false, N, q);
    const uint64_t psi = psiOf(*s);
    ASSERT_EQ(ModExp(psi, N, q), q - 1);
    std::mt19937_64 rng(N);
    const Row a = randomRow(rng, N, q);
    Row A(N);
    s->NTT(a, A);
    for (int i = 0; i < N; ++i) {
      const uint64_t x = ModExp(psi, 2 * bitrev(i, log2i(N)) + 1, q);
      ASSERT_EQ(A[i], evalAt(a, x, q)) << N << " " << i;
    }
    // The constant c gives c everywhere; X gives the evaluation points themselves.
    Row c(N, 0), X(N, 0), out(N);
    c[0] = 12345;
    X[1] = 1;
    s->NTT(c, out);
    for (uint64_t v : out) ASSERT_EQ(v, 12345u);
    s->NTT(X, out);
    for (int i = 0; i < N; ++i) ASSERT_EQ(out[i], ModExp(psi, 2 * bitrev(i, log2i(N)) + 1, q));
  }
}

// The conjugate-invariant transform is the first N slots of the size-2N standard transform
// of the row extended by b_N = 0 and b_(N+j) = -a_(N-j).
TEST(NTTConjugateInvariant, FirstSlotsOfTheDoubleSizeTransform) {
  for (uint64_t q : {kGateQ, kQ60}) {
    for (int N : {8, 16, 32, 64, 128, 512}) {
      auto ci = subRing(true, N, q);
      auto st = subRing(false, 2 * N, q);
      std::mt19937_64 rng(N + q);
      const Row a = randomRow(rng, N, q);
      Row b(2 * N, 0);
      for (int j = 0; j < N; ++j) b[j] = a[j];
      for (int j = 1; j < N; ++j) b[N + j] = (q - a[N - j]) % q;
      Row A(N), B(2 * N);
      ci->NTT(a, A);
      st->NTT(b, B);
      for (int i = 0; i < N; ++i) ASSERT_EQ(A[i], B[i]) << N << " " << i;

      // Lazy: below 6q when log2 N is even (or N < 16), below 8q when it is odd.
      Row L(N);
      ci->NTTLazy(a, L);
      const uint64_t bound = (N >= 16 && log2i(N) % 2 == 1) ? 8 * q : 6 * q;
      for (int i = 0; i < N; ++i) {
        ASSERT_LT(L[i], bound) << N;
        ASSERT_EQ(L[i] % q, A[i]);
      }
      // Back again, lazily into [1, 2q - 1].
      Row back(N), lazy(N);
      ci->INTT(A, back);
      EXPECT_EQ(back, a) << N;
      ci->INTTLazy(A, lazy);
      for (int i = 0; i < N; ++i) {
        ASSERT_GE(lazy[i], 1u);
        ASSERT_LE(lazy[i], 2 * q - 1);
        ASSERT_EQ(lazy[i] % q, a[i]);
      }
    }
  }
}

TEST(NTT, RoundTripsAndRanges) {
  for (bool conjugate : {false, true}) {
    for (int N : {8, 16, 32, 64, 128, 1024}) {
      for (uint64_t q : {kGateQ, kQ60}) {
        if (conjugate && N == 1024 && q == kGateQ) continue;  // needs 4N | q - 1
        auto s = subRing(conjugate, N, q);
        std::mt19937_64 rng(N * 7 + q + conjugate);
        const Row a = randomRow(rng, N, q);
        Row A(N), back(N);
        s->NTT(a, A);
        s->INTT(A, back);
        ASSERT_EQ(back, a) << conjugate << " " << N;
        // In place.
        Row p = a;
        s->NTT(p, p);
        ASSERT_EQ(p, A);
        s->INTT(p, p);
        ASSERT_EQ(p, a);
        // Standard ForwardLazy below 6q for every N.
        if (!conjugate) {
          Row L(N);
          s->NTTLazy(a, L);
          for (int i = 0; i < N; ++i) {
            ASSERT_LT(L[i], 6 * q);
            ASSERT_EQ(L[i] % q, A[i]);
          }
        }
        // Inputs up to 4q are transformed as their residues.
        Row big = a;
        for (auto& x : big) x += 3 * q;
        Row B(N);
        s->NTT(big, B);
        ASSERT_EQ(B, A);
        // Backward accepts inputs up to 2q.
        Row A2 = A;
        for (auto& x : A2) x += q;
        s->INTT(A2, back);
        ASSERT_EQ(back, a);
      }
    }
  }
}

TEST(NTT, ZeroRowBackwardLazy) {
  for (int N : {8, 32}) {
    auto ci = subRing(true, N, kGateQ);
    auto st = subRing(false, N, kGateQ);
    Row z(N, 0), out(N);
    ci->INTTLazy(z, out);
    for (uint64_t v : out) EXPECT_EQ(v, kGateQ);
    st->INTTLazy(z, out);
    for (uint64_t v : out) EXPECT_EQ(v, N >= 16 ? 0 : kGateQ);
    // q stands for zero.
    Row qs(N, kGateQ);
    st->INTT(qs, out);
    for (uint64_t v : out) EXPECT_EQ(v, 0u);
    st->NTT(qs, out);
    for (uint64_t v : out) EXPECT_EQ(v, 0u);
  }
}

TEST(NTT, LengthChecksStop) {
  auto s = subRing(false, 1024, kGateQ);
  auto c = subRing(true, 32, kGateQ);
  Row shortRow(1023), row(1024), out(1024);
  auto expectStop = [](auto f, const std::string& message) {
    try {
      f();
      ADD_FAILURE() << "no stop: " << message;
    } catch (const Panic& p) {
      EXPECT_EQ(p.what(), message);
    }
  };
  expectStop([&] { s->NTT(shortRow, out); },
             "cannot nttCoreLazy: ensure that len(p1)=1023, len(p2)=1024 and len(roots)=1024 "
             ">= N=1024");
  expectStop([&] { s->NTTLazy(row, shortRow); },
             "cannot nttCoreLazy: ensure that len(p1)=1024, len(p2)=1023 and len(roots)=1024 "
             ">= N=1024");
  expectStop([&] { s->INTT(shortRow, out); },
             "cannot inttCoreLazy: ensure that len(p1)=1023, len(p2)=1024 and len(roots)=1024 "
             ">= N=1024");
  Row r31(31), r32(32);
  expectStop([&] { c->NTT(r31, r32); },
             "cannot nttCoreConjugateInvariantLazy: ensure that len(p1)=31, len(p2)=32 and "
             "len(roots)=64 >= N=32");
  expectStop([&] { c->INTTLazy(r32, r31); },
             "cannot inttCoreConjugateInvariantLazy: ensure that len(p1)=32, len(p2)=31 and "
             "len(roots)=64 >= N=32");
  // A table too short for the degree.
  expectStop([&] { NTTStandard(row, out, 1024, kGateQ, s->MRedConstant, s->BRedConstant,
                               std::span(s->Table->RootsForward).first(512)); },
             "cannot nttCoreLazy: ensure that len(p1)=1024, len(p2)=1024 and len(roots)=512 "
             ">= N=1024");
}

// ---- every path against the reference loops, bit for bit ------------------------------

struct PathCase {
  int N;
  uint64_t q;
};

std::vector<PathCase> pathCases() {
  std::vector<PathCase> cases;
  // Around the bounds of the small-modulus kernels: 8q just below 2^32 (536641537), the
  // wide vector form from 2^29 on (536903681, 1073643521), and beyond 2^30.
  for (uint64_t q : {uint64_t{786433}, kGateQ, uint64_t{536641537}, uint64_t{536903681},
                     uint64_t{1073643521}, uint64_t{1073872897}, uint64_t{1125899904679937ULL},
                     kQ60, kQ61}) {
    for (int N : {16, 32, 64, 128, 256, 1024, 4096, 1 << 14}) {
      if ((q - 1) % (2 * uint64_t(N)) == 0) cases.push_back({N, q});
    }
  }
  return cases;
}


const char* pathName(nttPath p) {
  switch (p) {
    case nttPath::kScalar: return "scalar";
    case nttPath::kAvx2: return "avx2";
    case nttPath::kAvx2x32: return "avx2x32";
    case nttPath::kAvx512: return "avx512";
    case nttPath::kAvx512x32: return "avx512x32";
    case nttPath::kAvx512x64: return "avx512x64";
    case nttPath::kAvx2x64: return "avx2x64";
  }
  return "?";
}

constexpr CPULevel kLevels[] = {CPULevel::Scalar, CPULevel::AVX2, CPULevel::AVX512, CPULevel::AVX512IFMA};

class NTTPaths : public ::testing::TestWithParam<PathCase> {
 protected:
  // Reduced, up to the forward bound 4q, the edges (q stands for zero), all q, and words
  // of another modulus (beyond the vector kernels' range).
  static std::vector<Row> forwardInputs(std::mt19937_64& rng, int N, uint64_t q) {
    Row edges(N);
    for (int i = 0; i < N; ++i) edges[i] = std::array<uint64_t, 4>{0, q, 4 * q - 1, q - 1}[i % 4];
    return {randomRow(rng, N, q), randomRow(rng, N, 4 * q), edges, Row(N, 4 * q - 1), Row(N, q),
            randomRow(rng, N, uint64_t{1} << 60)};
  }
  static std::vector<Row> backwardInputs(std::mt19937_64& rng, int N, uint64_t q) {
    Row edges(N);
    for (int i = 0; i < N; ++i) edges[i] = std::array<uint64_t, 4>{0, q, 2 * q - 1, q - 1}[i % 4];
    return {randomRow(rng, N, q), randomRow(rng, N, 2 * q), edges, Row(N, 2 * q - 1), Row(N, q)};
  }
  // The paths a transformer of this sub-ring takes under each CPU level this machine has,
  // with the level that gives each, under every path choice where the path has two.
  static std::vector<std::tuple<CPULevel, nttPath, PathChoice>> available(const SubRing& s) {
    std::vector<std::tuple<CPULevel, nttPath, PathChoice>> paths;
    for (CPULevel l : kLevels) {
      if (l > DetectedCPULevel()) break;
      ScopedCPULevelCap cap(l);
      const nttPath p = nttPathFor(s.Table->kernels.get());
      if (!paths.empty() && std::get<1>(paths.back()) == p) continue;
      if (p == nttPath::kAvx2x32 || p == nttPath::kAvx2x64) {
        for (PathChoice c : kPathChoices) paths.push_back({l, p, c});
      } else {
        paths.push_back({l, p, PathChoice::Timed});
      }
    }
    return paths;
  }
};

TEST_P(NTTPaths, ForwardBitIdentical) {
  const auto [N, q] = GetParam();
  auto s = subRing(false, N, q);
  const uint64_t mred = s->MRedConstant;
  const auto& bred = s->BRedConstant;
  const auto& roots = s->Table->RootsForward;
  const nttKernelTables* k = s->Table->kernels.get();
  std::mt19937_64 rng(q ^ N);
  std::vector<Row> inputs = forwardInputs(rng, N, q);
  // A row whose transform alternates 0 and q - 1: the last stage's reduction at both
  // ends of [0, q).
  Row ends(N), endsInput(N);
  for (int i = 0; i < N; ++i) ends[i] = i % 2 ? q - 1 : 0;
  INTTStandard(ends, endsInput, N, s->Table->NInv, q, mred, s->Table->RootsBackward);
  inputs.push_back(endsInput);
  for (const Row& in : inputs) {
    Row want(N);
    nttReferenceLazy(in, want, N, q, mred, roots, true);
    Row wantReduced = want;
    for (auto& x : wantReduced) x = BRedAdd(x, q, bred);
    const bool inRange = *std::max_element(in.begin(), in.end()) < 4 * q;
    if (inRange) {
      for (uint64_t x : want) ASSERT_LT(x, 6 * q);
    }
    const nttForwardInputs cls = nttClassifyForward(in.data(), N, q);
    ASSERT_EQ(cls.below4Q, inRange);

    // The scalar kernels in each form their inputs admit.
    Row got(N);
    using nttscalar::nttFinal;
    using nttscalar::nttStandard;
    nttStandard<false, nttFinal::kLazy>(in.data(), got.data(), N, q, mred, bred, roots.data());
    ASSERT_EQ(got, want) << "scalar lazy";
    nttStandard<false, nttFinal::kReduceBarrett>(in.data(), got.data(), N, q, mred, bred,
                                                 roots.data());
    ASSERT_EQ(got, wantReduced) << "scalar";
    if (inRange) {
      nttStandard<false, nttFinal::kReduceBelow6Q>(in.data(), got.data(), N, q, mred, bred,
                                                   roots.data());
      ASSERT_EQ(got, wantReduced) << "scalar, inputs below 4q";
    }
    // The small-modulus form wherever its bound admits the inputs (inputs below 4q always
    // are for q < 2^30).
    if (q < nttSmallModulusBound && inRange) {
      ASSERT_TRUE(cls.small);
    }
    if (cls.small) {
      nttStandard<true, nttFinal::kLazy>(in.data(), got.data(), N, q, mred, bred, roots.data());
      ASSERT_EQ(got, want) << "scalar small lazy";
      nttStandard<true, nttFinal::kReduceBarrett>(in.data(), got.data(), N, q, mred, bred,
                                                  roots.data());
      ASSERT_EQ(got, wantReduced) << "scalar small";
      if (inRange) {
        nttStandard<true, nttFinal::kReduceBelow6Q>(in.data(), got.data(), N, q, mred, bred,
                                                    roots.data());
        ASSERT_EQ(got, wantReduced) << "scalar small, inputs below 4q";
      }
    }
    // Without corrections wherever the growth bound admits the inputs (reduced inputs for
    // every q < 2^29 at these degrees).
    if (q < (uint64_t{1} << 29) && *std::max_element(in.begin(), in.end()) < q) {
      ASSERT_TRUE(cls.residues);
    }
    if (cls.residues) {
      nttStandard<true, nttFinal::kResidues>(in.data(), got.data(), N, q, mred, bred,
                                             roots.data());
      ASSERT_EQ(got, wantReduced) << "scalar residues";
    }
    // The vector kernels run exactly on the inputs in range and decline the others
    // untouched.
    auto direct = [&](const char* name, const auto* tables, auto forward) {
      if (tables == nullptr) return;
      for (bool reduce : {false, true}) {
        Row v(N, 7);
        ASSERT_EQ(forward(*tables, in.data(), v.data(), reduce), inRange) << name;
        ASSERT_EQ(v, inRange ? (reduce ? wantReduced : want) : Row(N, 7)) << name << " reduce=" << reduce;
      }
    };
    if (k != nullptr) {
      direct("avx2", k->avx2.get(), nttAvx2Forward);
      direct("avx2x32", k->avx2x32.get(), nttAvx2x32Forward);
      direct("avx512", k->avx512.get(), nttAvx512Forward);
      direct("avx512x32", k->avx512x32.get(), nttAvx512x32Forward);
      direct("avx512x64", k->avx512x64.get(), nttAvx512x64Forward);
    }
    // The double-precision kernel gives reduced words only, for inputs below 2^32.
    if (k != nullptr && k->avx2f64) {
      const bool below32 = *std::max_element(in.begin(), in.end()) >> 32 == 0;
      Row v(N, 7);
      ASSERT_EQ(nttAvx2f64Forward(*k->avx2f64, in.data(), v.data()), below32);
      ASSERT_EQ(v, below32 ? wantReduced : Row(N, 7)) << "avx2f64";
    }
    // The 60-bit AVX2 kernel gives reduced words only (ForwardLazy takes the scalar path).
    if (k != nullptr && k->avx2x64) {
      Row v(N, 7);
      ASSERT_EQ(nttAvx2x64Forward(*k->avx2x64, in.data(), v.data()), inRange);
      ASSERT_EQ(v, inRange ? wantReduced : Row(N, 7)) << "avx2x64";
    }
    // Through the API on every path, out of place and in place; the package functions
    // take the scalar path.
    for (auto [level, p, choice] : available(*s)) {
      ScopedCPULevelCap cap(level);
      ScopedPathChoice forced(choice);
      s->NTTLazy(in, got);
      ASSERT_EQ(got, want) << pathName(p);
      got = in;
      s->NTTLazy(got, got);
      ASSERT_EQ(got, want) << pathName(p) << " in place";
      s->NTT(in, got);
      ASSERT_EQ(got, wantReduced) << pathName(p);
      got = in;
      s->NTT(got, got);
      ASSERT_EQ(got, wantReduced) << pathName(p) << " in place";
    }
    NTTStandard(in, got, N, q, mred, bred, roots);
    ASSERT_EQ(got, wantReduced);
    NTTStandardLazy(in, got, N, q, mred, roots);
    ASSERT_EQ(got, want);
  }
}

TEST_P(NTTPaths, BackwardBitIdentical) {
  const auto [N, q] = GetParam();
  auto s = subRing(false, N, q);
  const uint64_t mred = s->MRedConstant;
  const uint64_t nInv = s->Table->NInv;
  const auto& roots = s->Table->RootsBackward;
  const nttKernelTables* k = s->Table->kernels.get();
  std::mt19937_64 rng(q ^ (N + 1));
  for (const Row& in : backwardInputs(rng, N, q)) {
    Row want(N);
    inttReferenceCore(in, want, N, q, mred, roots);
    for (auto& x : want) x = MRed(x, nInv, q, mred);

    Row got(N);
    nttscalar::inttStandard<false>(in.data(), got.data(), N, nInv, q, mred, roots.data());
    ASSERT_EQ(got, want) << "scalar";
    if (q < nttSmallModulusBound) {
      ASSERT_TRUE(nttBackwardSmall(in.data(), N, q));
      nttscalar::inttStandard<true>(in.data(), got.data(), N, nInv, q, mred, roots.data());
      ASSERT_EQ(got, want) << "scalar small";
    }
    // Each vector kernel exactly, and untouched rows for an input at 2q.
    Row tooBig = in;
    tooBig[N / 2] = 2 * q;
    auto direct = [&](const char* name, const auto* tables, auto backward) {
      if (tables == nullptr) return;
      Row v(N, 7);
      ASSERT_TRUE(backward(*tables, in.data(), v.data())) << name;
      ASSERT_EQ(v, want) << name;
      Row untouched(N, 7);
      ASSERT_FALSE(backward(*tables, tooBig.data(), untouched.data())) << name;
      ASSERT_EQ(untouched, Row(N, 7)) << name;
    };
    if (k != nullptr) {
      direct("avx2", k->avx2.get(), nttAvx2Backward);
      direct("avx2x32", k->avx2x32.get(), nttAvx2x32Backward);
      direct("avx512", k->avx512.get(), nttAvx512Backward);
      direct("avx512x32", k->avx512x32.get(), nttAvx512x32Backward);
      direct("avx512x64", k->avx512x64.get(), nttAvx512x64Backward);
      direct("avx2f64", k->avx2f64.get(), nttAvx2f64Backward);
    }
    if (k != nullptr && k->avx2x64) {
      Row v(N, 7);
      ASSERT_TRUE(nttAvx2x64Backward(*k->avx2x64, in.data(), v.data()));
      ASSERT_EQ(v, want) << "avx2x64";
      Row untouched(N, 7);
      ASSERT_FALSE(nttAvx2x64Backward(*k->avx2x64, tooBig.data(), untouched.data()));
      ASSERT_EQ(untouched, Row(N, 7));
    }
    for (auto [level, p, choice] : available(*s)) {
      ScopedCPULevelCap cap(level);
      ScopedPathChoice forced(choice);
      s->INTT(in, got);
      ASSERT_EQ(got, want) << pathName(p);
      got = in;
      s->INTTLazy(got, got);
      ASSERT_EQ(got, want) << pathName(p) << " in place";
    }
    INTTStandard(in, got, N, nInv, q, mred, roots);
    ASSERT_EQ(got, want);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, NTTPaths, ::testing::ValuesIn(pathCases()),
                         [](const auto& info) {
                           std::string name = "N";
                           name += std::to_string(info.param.N);
                           name += "_q";
                           name += std::to_string(info.param.q);
                           return name;
                         });

// Which tables exist: the small-modulus vector kernels' for moduli below 2^30 and the
// 64-bit lanes' (AVX2 and AVX-512) from 2^30 to 2^61 wherever the machine runs them, none
// for the conjugate-invariant kind; and the cap picks the path.
TEST(NTTPaths, TablesAndCap) {
  auto s = subRing(false, 1024, kGateQ);
  const nttKernelTables* k = s->Table->kernels.get();
  const bool any = nttAvx2Supported() || nttAvx512Supported() || nttAvx512x32Supported();
  ASSERT_EQ(k != nullptr, any);
  if (any) {
    // The 4-lane AVX2 tables only where the 8-lane ones do not apply.
    EXPECT_EQ(k->avx2x32 != nullptr, nttAvx2x32Supported());
    EXPECT_EQ(k->avx2, nullptr);
    EXPECT_EQ(k->avx512 != nullptr, nttAvx512Supported());
    EXPECT_EQ(k->avx512x32 != nullptr, nttAvx512x32Supported());
    // The double-precision tables beside the 8-lane ones, below 2^27.
    EXPECT_EQ(k->avx2f64 != nullptr, nttAvx2x32Supported() && nttAvx2f64Supported());
    EXPECT_EQ(subRing(false, 1024, uint64_t{536641537})->Table->kernels->avx2f64, nullptr);
  }
  for (uint64_t q : {kQ60, kQ61, uint64_t{1073872897}}) {
    const nttKernelTables* large = subRing(false, 1024, q)->Table->kernels.get();
    ASSERT_EQ(large != nullptr, nttAvx2x64Supported()) << q;
    if (large == nullptr) continue;
    EXPECT_EQ(large->avx2, nullptr);
    EXPECT_EQ(large->avx2x32, nullptr);
    EXPECT_EQ(large->avx512, nullptr);
    EXPECT_EQ(large->avx512x32, nullptr);
    EXPECT_EQ(large->avx512x64 != nullptr, nttAvx512x64Supported());
    EXPECT_NE(large->avx2x64, nullptr);
    const CPULevel level = CPULevelCap();
    EXPECT_EQ(nttPathFor(large), large->avx512x64 && level >= CPULevel::AVX512 ? nttPath::kAvx512x64
                                 : level >= CPULevel::AVX2                    ? nttPath::kAvx2x64
                                                                              : nttPath::kScalar);
    ScopedCPULevelCap cap(CPULevel::AVX2);
    EXPECT_EQ(nttPathFor(large), level >= CPULevel::AVX2 ? nttPath::kAvx2x64 : nttPath::kScalar);
    ScopedCPULevelCap scalar(CPULevel::Scalar);
    EXPECT_EQ(nttPathFor(large), nttPath::kScalar);
  }
  if (k != nullptr) {
    EXPECT_EQ(k->avx512x64, nullptr);
    EXPECT_EQ(k->avx2x64, nullptr);
  }
  EXPECT_EQ(subRing(true, 512, kGateQ)->Table->kernels, nullptr);
  // The 32-bit lanes need 8q < 2^32 and a row of at least two vectors (32 words); the
  // 4-lane AVX2 kernels take the rest below 2^30.
  for (auto [N, q] : {std::pair{1024, uint64_t{536903681}}, std::pair{16, kGateQ}}) {
    const nttKernelTables* other = subRing(false, N, q)->Table->kernels.get();
    if (other != nullptr) {
      EXPECT_EQ(other->avx512x32, nullptr) << N << " " << q;
      EXPECT_EQ(other->avx2x32, nullptr) << N << " " << q;
      EXPECT_EQ(other->avx2 != nullptr, nttAvx2Supported()) << N << " " << q;
    }
  }

  // LATTICE_CPU_CAP may hold the level below the machine's.
  const CPULevel level = CPULevelCap();
  const nttPath best = nttAvx512x32Supported() && level >= CPULevel::AVX512   ? nttPath::kAvx512x32
                       : nttAvx512Supported() && level >= CPULevel::AVX512IFMA ? nttPath::kAvx512
                       : nttAvx2x32Supported() && level >= CPULevel::AVX2      ? nttPath::kAvx2x32
                                                                               : nttPath::kScalar;
  EXPECT_EQ(nttPathFor(k), best);
  {
    ScopedCPULevelCap cap(CPULevel::AVX2);
    EXPECT_EQ(nttPathFor(k), nttAvx2x32Supported() && level >= CPULevel::AVX2 ? nttPath::kAvx2x32 : nttPath::kScalar);
    ScopedCPULevelCap scalar(CPULevel::Scalar);
    EXPECT_EQ(nttPathFor(k), nttPath::kScalar);
  }
  EXPECT_EQ(nttPathFor(k), best);
  // Without the 32-bit lanes' tables (a modulus above 2^29) the IFMA level takes the
  // 64-bit lanes, the AVX512 level does not.
  const nttKernelTables* wide = subRing(false, 1024, uint64_t{536903681})->Table->kernels.get();
  if (nttAvx512Supported() && level >= CPULevel::AVX512IFMA) {
    EXPECT_EQ(nttPathFor(wide), nttPath::kAvx512);
    ScopedCPULevelCap cap(CPULevel::AVX512);
    EXPECT_EQ(nttPathFor(wide), nttPath::kAvx2);
  }
  EXPECT_EQ(nttPathFor(nullptr), nttPath::kScalar);
}

}  // namespace
}  // namespace lattice::ring
