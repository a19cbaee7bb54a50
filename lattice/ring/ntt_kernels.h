// Scalar NTT kernels on one row. Callers (ntt.cpp) check the lengths; these assume rows
// and root tables long enough, q < 2^61, and p2 either equal to p1 or disjoint from it.
//
// Butterflies (Q the modulus):
//   forward  (U, V, W): U -= 4Q if U >= 4Q (the correction, on some stages only);
//                       V' = MRedLazy(V, W) in [1, 2Q - 1]; out U + V', U + 2Q - V'.
//   backward (U, V, W): X = U + V, minus 2Q if X >= 2Q; Y = MRedLazy(U + 4Q - V, W).
// Ranges: forward inputs below 4Q stay below 8Q throughout; lazy forward outputs are below
// 6Q (standard kind; conjugate-invariant kind with log2 N even or N < 16) or 8Q
// (conjugate-invariant kind, log2 N odd, N >= 16). Backward inputs below 2Q stay below 2Q.
//
// Two schedules of the forward correction, which decide the lazy values bit for bit:
//   simple   (N < 16): every stage corrects.
//   unrolled (N >= 16): standard kind: not the first stage; stage m >= 2 when log2 m is
//            even; the last stage always. Conjugate-invariant kind: stage m when log2 m is
//            even, the last stage included.
//
// The *Reference loops follow the definition directly and serve N < 16 and the tests; the
// unrolled kernels give the same words. Their small-modulus form (Q < 2^30, inputs bounded
// so that every V * W stays below 2^64: nttClassifyForward, nttBackwardSmall) relies on
// hi(V * W) = 0 and so drops one multiplication per butterfly:
//   MRedLazy(V, W) = Q - hi(lo(V * W') * Q) with W' = W * mredconstant mod 2^64.
// Two multiplications per butterfly is the fewest of the scalar forms.
//
// The vector paths (ntt_avx2.cpp, ntt_avx2_32.cpp, ntt_avx2_64.cpp, ntt_avx2_f64.cpp, ntt_avx512.cpp,
// ntt_avx512_32.cpp, ntt_avx512_64.cpp) work on tables derived once per sub-ring
// (nttKernelTables); ntt.cpp picks the path per call (nttPathFor, and the path choice of
// cpu_features.h between two paths at AVX2).
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

#include "lattice/ring/cpu_features.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/ring_type.h"
#include "lattice/ring/subring.h"

namespace lattice::ring {

// The lowest bits bits of j in reverse order.
inline uint64_t nttBitReverse(uint64_t j, int bits) {
  if (bits == 0) return 0;
  uint64_t r = 0;
  for (int i = 0; i < bits; ++i) {
    r = (r << 1) | (j & 1);
    j >>= 1;
  }
  return r;
}

struct nttAvx2Tables;
struct nttAvx2x32Tables;
struct nttAvx2x64Tables;
struct nttAvx512Tables;
struct nttAvx512x32Tables;
struct nttAvx512x64Tables;
struct nttAvx2f64Tables;

// The tables of the vector kernels, derived from the root tables once per sub-ring: one
// set per vector path that applies to the modulus, kind and degree on this machine.
struct nttKernelTables {
  int N = 0;
  uint64_t q = 0;
  std::shared_ptr<const nttAvx2Tables> avx2;      // ntt_avx2.cpp
  std::shared_ptr<const nttAvx2x32Tables> avx2x32;  // ntt_avx2_32.cpp
  std::shared_ptr<const nttAvx512Tables> avx512;  // ntt_avx512.cpp
  std::shared_ptr<const nttAvx512x32Tables> avx512x32;  // ntt_avx512_32.cpp
  std::shared_ptr<const nttAvx512x64Tables> avx512x64;  // ntt_avx512_64.cpp
  std::shared_ptr<const nttAvx2x64Tables> avx2x64;      // ntt_avx2_64.cpp
  std::shared_ptr<const nttAvx2f64Tables> avx2f64;      // ntt_avx2_f64.cpp, beside avx2x32
  // The timed choices (cpu_features.h) of the kernels with two paths at AVX2: the
  // double-precision against the 32-bit integer Forward, Backward and digit transforms
  // (second: double precision), the AVX2 against the scalar 60-bit ones (second: AVX2).
  TimedChoice forwardF64, backwardF64, digitsF64, forward64, backward64;
};

// The derived tables, or null when no vector kernel applies.
std::shared_ptr<const nttKernelTables> newNTTKernelTables(const NTTTable& table, Type kind, int N,
                                                          uint64_t q, uint64_t mredconstant);

// The code paths of the standard transform, slowest first (kAvx2: four 64-bit lanes, for
// the small moduli and degrees kAvx2x32 leaves; kAvx2x32 and kAvx512x32: eight and sixteen
// 32-bit lanes, moduli below 2^29; kAvx2x64 and kAvx512x64: four and eight 64-bit lanes,
// moduli from 2^30 to 2^61, the only vector paths there; kAvx2x64 leaves ForwardLazy to the
// scalar kernels). The transformers take the fastest one that has tables for the sub-ring
// and whose instructions the CPU level cap (cpu_features.h) allows: kAvx2, kAvx2x32 and
// kAvx2x64 at AVX2, kAvx512x32 and kAvx512x64 at AVX512, kAvx512 at AVX512IFMA. The package
// functions always take the scalar one.
enum class nttPath { kScalar, kAvx2, kAvx2x32, kAvx2x64, kAvx512, kAvx512x32, kAvx512x64 };

// The path a transformer takes for these tables under the current CPU level cap, before
// the checks of the inputs (inputs out of a vector kernel's range take the scalar path).
// Under kAvx2x32 the double-precision kernels (avx2f64) stand in for the integer ones
// where the path choice (cpu_features.h) takes them; under kAvx2x64 the scalar kernels
// where the choice times them faster.
nttPath nttPathFor(const nttKernelTables* k);

class PrefetchStream;

// Backward on the kAvx2x32 path (nttAvx2x32Backward, whose contract this keeps: false,
// with nothing written, for a word at or above 2Q), by the double-precision kernel where
// the path choice takes it.
bool nttAvx2SmallBackward(const nttKernelTables& k, const uint64_t* p1, uint64_t* p2);

// The digit transforms of the kAvx2x32 path (nttAvx2x32ForwardDigits, whose contract this
// keeps), by the double-precision kernel where the path choice takes it.
bool nttAvx2ForwardDigits(const nttKernelTables& k, const uint64_t* x, int w, uint64_t mask, size_t firstDigit,
                          uint64_t* const* digits, size_t count, PrefetchStream* pf, bool lazy);

// 64-byte aligned word storage for derived tables, so that vector loads never split a
// cache line. Internal to each file, with the containers over it and the tables below:
// the vector files fill their tables in code built for their processors, which the linker
// must not take for another file's.
namespace {

template <typename T>
struct nttAlignedAllocator {
  using value_type = T;
  nttAlignedAllocator() = default;
  template <typename U>
  nttAlignedAllocator(const nttAlignedAllocator<U>&) {}
  T* allocate(size_t n) {
    const size_t bytes = (n * sizeof(T) + 63) / 64 * 64;
    void* p = std::aligned_alloc(64, bytes);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }
  friend bool operator==(const nttAlignedAllocator&, const nttAlignedAllocator&) { return true; }
};
using nttAlignedVector = std::vector<uint64_t, nttAlignedAllocator<uint64_t>>;

// Multipliers v < Q of the 32-bit lanes with their quotients floor(v * 2^32 / Q), for Shoup
// products. sOdd repeats each quotient in the lane above, where the products of the odd
// lanes read it (only the per-lane tables use it).
struct nttShoupTable32 {
  std::vector<uint32_t, nttAlignedAllocator<uint32_t>> w, s, sOdd;
  void push(uint64_t v, uint64_t q) { pushWords(static_cast<uint32_t>(v), static_cast<uint32_t>((v << 32) / q)); }
  // The centred form for signed lanes (q odd, below 2^31): v taken as c in (-q/2, q/2),
  // and floor(c * 2^32 / q), both in (-2^31, 2^31), as two's complement words.
  void pushCentred(uint64_t v, uint64_t q) {
    const int64_t c = v > q / 2 ? static_cast<int64_t>(v) - static_cast<int64_t>(q) : static_cast<int64_t>(v);
    const int64_t f = c >= 0 ? (c << 32) / static_cast<int64_t>(q)
                             : -((((-c) << 32) + static_cast<int64_t>(q) - 1) / static_cast<int64_t>(q));
    pushWords(static_cast<uint32_t>(c), static_cast<uint32_t>(f));
  }

 private:
  void pushWords(uint32_t v, uint32_t quotient) {
    w.push_back(v);
    s.push_back(quotient);
    if (s.size() % 2 == 0) {
      sOdd.push_back(s.back());
      sOdd.push_back(s.back());
    }
  }
};

// A root of a table (Montgomery form) as the 32-bit lanes multiply by it: plain, or
// negated (the forward butterflies take the product with -w).
inline uint64_t nttPlainRoot(uint64_t root, uint64_t q, uint64_t mredconstant) {
  return IMForm(root, q, mredconstant);
}
inline uint64_t nttNegatedRoot(uint64_t root, uint64_t q, uint64_t mredconstant) {
  const uint64_t w = nttPlainRoot(root, q, mredconstant);
  return w == 0 ? 0 : q - w;
}

// What both 32-bit-lane paths derive from a standard-kind table (q < 2^32, tables of N
// entries or more): the negated forward roots and the plain backward roots by table index
// (entry 0 unused), broadcast by their stages between whole vectors; and for the last
// backward stage, which multiplies by NInv, plain NInv and w_1 * NInv, not negated.
struct nttShoupRoots32 {
  nttShoupTable32 forward, backward;
  uint32_t nInv = 0, nInvS = 0, w1nInv = 0, w1nInvS = 0;

  void derive(const NTTTable& table, int N, uint64_t q, uint64_t mredconstant) {
    for (int i = 0; i < N; ++i) {
      forward.push(i == 0 ? 0 : nttNegatedRoot(table.RootsForward[i], q, mredconstant), q);
      backward.push(i == 0 ? 0 : nttPlainRoot(table.RootsBackward[i], q, mredconstant), q);
    }
    const uint64_t n = nttPlainRoot(table.NInv, q, mredconstant);
    const uint64_t w1n = nttPlainRoot(table.RootsBackward[1], q, mredconstant) * n % q;
    nInv = static_cast<uint32_t>(n);
    nInvS = static_cast<uint32_t>((n << 32) / q);
    w1nInv = static_cast<uint32_t>(w1n);
    w1nInvS = static_cast<uint32_t>((w1n << 32) / q);
  }
};

}  // namespace

// Largest modulus of the small-modulus kernels (exclusive).
inline constexpr uint64_t nttSmallModulusBound = uint64_t{1} << 30;

// The bitwise OR of the first n words; every word is below 2^bit_width(result).
inline uint64_t nttOrAll(const uint64_t* a, int n) {
  // Independent accumulators, so that the vectorised loop is not one dependency chain.
  uint64_t acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int l = 0; l < 8; ++l) acc[l] |= a[i + l];
  }
  for (; i < n; ++i) acc[0] |= a[i];
  return acc[0] | acc[1] | acc[2] | acc[3] | acc[4] | acc[5] | acc[6] | acc[7];
}

// The largest of the first n words.
inline uint64_t nttMaxAll(const uint64_t* a, int n) {
  uint64_t m[4] = {0, 0, 0, 0};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int l = 0; l < 4; ++l) m[l] = a[i + l] > m[l] ? a[i + l] : m[l];
  }
  for (; i < n; ++i) m[0] = a[i] > m[0] ? a[i] : m[0];
  const uint64_t x = m[0] > m[1] ? m[0] : m[1];
  const uint64_t y = m[2] > m[3] ? m[2] : m[3];
  return x > y ? x : y;
}

// What the inputs of a forward transform admit: below4Q (the lazy outputs then stay
// below 6Q); small, the small-modulus form, for which every V * W with W < Q must stay
// below 2^64; and residues, the small form without any correction (nttFinal::kResidues).
// Inputs below 4Q keep every value below 8Q under the correction schedule; without
// corrections (and for larger inputs under it, since the corrections only subtract) the
// words grow by less than 2Q per stage. The OR of the inputs decides most rows; the
// exact maximum is taken only when it cannot.
struct nttForwardInputs {
  bool below4Q;
  bool small;
  bool residues;
};

inline nttForwardInputs nttClassifyForward(const uint64_t* p1, int N, uint64_t Q) {
  const uint64_t fourQ = 4 * Q;
  const uint64_t o = nttOrAll(p1, N);
  const int w = std::bit_width(o);
  bool below4Q = w < 64 && (uint64_t{1} << w) <= fourQ;
  if (!below4Q && o < 2 * fourQ) below4Q = nttMaxAll(p1, N) < fourQ;
  if (Q >= nttSmallModulusBound) return {below4Q, false, false};
  bool residues = false;
  if (w < 63) {
    // Every input is below 2^w; log2 N stages add less than 2Q * bit_width(N).
    const unsigned __int128 bound =
        static_cast<unsigned __int128>(uint64_t{1} << w) +
        static_cast<unsigned __int128>(2 * Q) * std::bit_width(unsigned(N));
    residues = bound * Q < (static_cast<unsigned __int128>(1) << 64);
  }
  return {below4Q, below4Q || residues, residues};
}

// Whether the inputs of a backward transform are all below 2Q.
inline bool nttBackwardBelow2Q(const uint64_t* p1, int N, uint64_t Q) {
  const uint64_t o = nttOrAll(p1, N);
  const int w = std::bit_width(o);
  if (w < 64 && (uint64_t{1} << w) <= 2 * Q) return true;
  return o < 4 * Q && nttMaxAll(p1, N) < 2 * Q;
}

// Whether the small-modulus form holds for these backward inputs (all below 2Q).
inline bool nttBackwardSmall(const uint64_t* p1, int N, uint64_t Q) {
  return Q < nttSmallModulusBound && nttBackwardBelow2Q(p1, N, Q);
}

// The digit transforms of the 32-bit vector paths run `count` digit rows in groups side
// by side: four at a time (measured at N = 1024: four beat two and one, if narrowly),
// then three, two or one. rows(kRows, j) transforms rows j .. j + kRows - 1 (kRows a
// std::integral_constant) and is false when it wrote nothing; the first group reads every
// word of the source, so only it can fail.
template <class Rows>
bool nttDigitRowsInGroups(size_t count, Rows&& rows) {
  size_t j = 0;
  for (; j + 4 <= count; j += 4) {
    if (!rows(std::integral_constant<int, 4>{}, j)) return false;
  }
  switch (count - j) {
    case 3: return rows(std::integral_constant<int, 3>{}, j);
    case 2: return rows(std::integral_constant<int, 2>{}, j);
    case 1: return rows(std::integral_constant<int, 1>{}, j);
    default: return true;
  }
}

// ---------------------------------------------------------------------------------------
// Reference loops.

// Standard forward, natural order in, bit-reversed out, lazy (see the schedules above).
inline void nttReferenceLazy(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N,
                             uint64_t Q, uint64_t mredconstant, std::span<const uint64_t> roots,
                             bool unrolledSchedule) {
  const uint64_t twoQ = 2 * Q;
  const uint64_t fourQ = 4 * Q;
  if (N < 2) {
    if (N == 1) p2[0] = p1[0];
    return;
  }
  const uint64_t* src = p1.data();
  uint64_t* dst = p2.data();
  int t = N >> 1;
  for (int m = 1; m < N; m <<= 1, t >>= 1) {
    const bool correct =
        !unrolledSchedule || (m != 1 && (t == 1 || std::countr_zero(unsigned(m)) % 2 == 0));
    for (int j = 0; j < m; ++j) {
      const uint64_t W = roots[m + j];
      for (int k = 2 * t * j; k < 2 * t * j + t; ++k) {
        uint64_t U = src[k];
        if (correct && U >= fourQ) U -= fourQ;
        const uint64_t V = MRedLazy(src[k + t], W, Q, mredconstant);
        dst[k] = U + V;
        dst[k + t] = U + twoQ - V;
      }
    }
    src = dst;
  }
}

// Standard backward without the factor NInv: bit-reversed in (below 2Q), natural out,
// below 2Q.
inline void inttReferenceCore(std::span<const uint64_t> p1, std::span<uint64_t> p2, int N,
                              uint64_t Q, uint64_t mredconstant, std::span<const uint64_t> roots) {
  const uint64_t twoQ = 2 * Q;
  const uint64_t fourQ = 4 * Q;
  if (N < 2) {
    if (N == 1) p2[0] = p1[0];
    return;
  }
  const uint64_t* src = p1.data();
  uint64_t* dst = p2.data();
  int m = N >> 1;
  for (int t = 1; t < N; t <<= 1, m >>= 1) {
    for (int j = 0; j < m; ++j) {
      const uint64_t W = roots[m + j];
      for (int k = 2 * t * j; k < 2 * t * j + t; ++k) {
        const uint64_t U = src[k];
        const uint64_t V = src[k + t];
        uint64_t X = U + V;
        if (X >= twoQ) X -= twoQ;
        dst[k] = X;
        dst[k + t] = MRedLazy(U + fourQ - V, W, Q, mredconstant);
      }
    }
    src = dst;
  }
}

// Conjugate-invariant forward, lazy (see the schedules above).
inline void nttConjugateInvariantReferenceLazy(std::span<const uint64_t> p1,
                                               std::span<uint64_t> p2, int N, uint64_t Q,
                                               uint64_t mredconstant,
                                               std::span<const uint64_t> roots,
                                               bool unrolledSchedule) {
  const uint64_t twoQ = 2 * Q;
  const uint64_t fourQ = 4 * Q;
  const uint64_t r1 = roots[1];
  // Both new values of a pair come from the old ones, so the pass works in place.
  for (int j = 1; j < N / 2; ++j) {
    const int k = N - j;
    const uint64_t xj = p1[j];
    const uint64_t xk = p1[k];
    p2[j] = xj + twoQ - MRedLazy(xk, r1, Q, mredconstant);
    p2[k] = xk + twoQ - MRedLazy(xj, r1, Q, mredconstant);
  }
  p2[N / 2] = p1[N / 2] + twoQ - MRedLazy(p1[N / 2], r1, Q, mredconstant);
  p2[0] = p1[0];
  uint64_t* a = p2.data();
  for (int m = 2; m <= N; m <<= 1) {
    const int t = N / m;
    const bool correct = !unrolledSchedule || std::countr_zero(unsigned(m)) % 2 == 0;
    for (int j = 0; j < m / 2; ++j) {
      const uint64_t W = roots[m + j];
      for (int k = 2 * t * j; k < 2 * t * j + t; ++k) {
        uint64_t U = a[k];
        if (correct && U >= fourQ) U -= fourQ;
        const uint64_t V = MRedLazy(a[k + t], W, Q, mredconstant);
        a[k] = U + V;
        a[k + t] = U + twoQ - V;
      }
    }
  }
}

// Conjugate-invariant backward without the factor NInv: below 4Q on exit (the final pass
// doubles every coefficient).
inline void inttConjugateInvariantReferenceCore(std::span<const uint64_t> p1,
                                                std::span<uint64_t> p2, int N, uint64_t Q,
                                                uint64_t mredconstant,
                                                std::span<const uint64_t> roots) {
  const uint64_t twoQ = 2 * Q;
  const uint64_t fourQ = 4 * Q;
  const uint64_t* src = p1.data();
  uint64_t* dst = p2.data();
  for (int t = 1; t < N; t <<= 1) {
    const int groups = N / (2 * t);
    for (int j = 0; j < groups; ++j) {
      const uint64_t W = roots[N / t + j];
      for (int k = 2 * t * j; k < 2 * t * j + t; ++k) {
        const uint64_t U = src[k];
        const uint64_t V = src[k + t];
        uint64_t X = U + V;
        if (X >= twoQ) X -= twoQ;
        dst[k] = X;
        dst[k + t] = MRedLazy(U + fourQ - V, W, Q, mredconstant);
      }
    }
    src = dst;
  }
  const uint64_t r1 = roots[1];
  for (int i = 1; i < N / 2; ++i) {
    const int k = N - i;
    const uint64_t yi = dst[i];
    const uint64_t yk = dst[k];
    dst[i] = yi + twoQ - MRedLazy(yk, r1, Q, mredconstant);
    dst[k] = yk + twoQ - MRedLazy(yi, r1, Q, mredconstant);
  }
  dst[N / 2] = dst[N / 2] + twoQ - MRedLazy(dst[N / 2], r1, Q, mredconstant);
  uint64_t z0 = 2 * dst[0];
  dst[0] = z0 >= Q ? z0 - Q : z0;
}

// ---------------------------------------------------------------------------------------
// Unrolled scalar kernels (N >= 16).
//
// Stages run two at a time per pass over the row (radix-4 groups of four words in
// registers), which halves the loads and stores; a row with log2 N odd starts with one
// single stage. The pass with the stages of half-size 2 and 1 works on blocks of four
// consecutive words.

namespace nttscalar {

// MRedLazy(V, W) with Wm = W * mredconstant; kSmall when hi(V * W) is known to be 0.
template <bool kSmall>
inline uint64_t mulRootLazy(uint64_t V, uint64_t W, uint64_t Wm, uint64_t Q) {
  const uint64_t h = detail::mulHi(V * Wm, Q);
  if constexpr (kSmall) {
    return Q - h;
  } else {
    return detail::mulHi(V, W) + Q - h;
  }
}

// MRed(V, W) with Wm = W * mredconstant, reduced.
template <bool kSmall>
inline uint64_t mulRoot(uint64_t V, uint64_t W, uint64_t Wm, uint64_t Q) {
  const uint64_t h = detail::mulHi(V * Wm, Q);
  if constexpr (kSmall) {
    return h == 0 ? 0 : Q - h;
  } else {
    const uint64_t hi = detail::mulHi(V, W);
    const uint64_t r = hi - h;
    return hi < h ? r + Q : r;
  }
}

// A root with its Montgomery multiplier.
struct root {
  uint64_t W, Wm;
};

inline root rootAt(const uint64_t* roots, int i, uint64_t mred) {
  return {roots[i], roots[i] * mred};
}

inline uint64_t subIfGE(uint64_t x, uint64_t c) { return x >= c ? x - c : x; }

// How the forward transform leaves its outputs: lazy, reduced from below 6Q by
// subtraction, or reduced by Barrett (any word), all under the unrolled correction
// schedule; or kResidues (small-modulus form only): reduced, with no correction at all,
// for rows whose words stay within the small form's bound while growing by less than 2Q
// per stage (nttForwardInputs::residues).
enum class nttFinal { kLazy, kReduceBelow6Q, kReduceBarrett, kResidues };

template <nttFinal kFinal>
inline uint64_t finish(uint64_t x, uint64_t Q, const BarrettConstant& bred) {
  if constexpr (kFinal == nttFinal::kReduceBelow6Q) {
    return subIfGE(subIfGE(subIfGE(x, 4 * Q), 2 * Q), Q);
  } else if constexpr (kFinal == nttFinal::kReduceBarrett) {
    return BRedAdd(x, Q, bred);
  } else {
    return x;
  }
}

// Forward butterfly in place: (U, V) -> (U + V', U + 2Q - V') with V' = MRedLazy(V, W),
// after the correction U -= 4Q if U >= 4Q when kCorrect.
template <bool kSmall, bool kCorrect>
inline void forwardButterfly(uint64_t& U, uint64_t& V, root r, uint64_t Q) {
  const uint64_t u = kCorrect ? subIfGE(U, 4 * Q) : U;
  if constexpr (kSmall) {
    // V' = Q - h, so the outputs are u + Q - h and u + Q + h.
    const uint64_t h = detail::mulHi(V * r.Wm, Q);
    const uint64_t T = u + Q;
    U = T - h;
    V = T + h;
  } else {
    const uint64_t v = mulRootLazy<false>(V, r.W, r.Wm, Q);
    U = u + v;
    V = u + 2 * Q - v;
  }
}

// One forward stage of m groups of half-size t, src -> dst (src may be dst).
template <bool kSmall, bool kCorrect>
inline void forwardRadix2(const uint64_t* src, uint64_t* dst, int m, int t, uint64_t Q,
                          uint64_t mred, const uint64_t* roots) {
  for (int j = 0; j < m; ++j) {
    const root r = rootAt(roots, m + j, mred);
    const uint64_t* x = src + 2 * t * j;
    uint64_t* y = dst + 2 * t * j;
    for (int k = 0; k < t; ++k) {
      uint64_t U = x[k], V = x[k + t];
      forwardButterfly<kSmall, kCorrect>(U, V, r, Q);
      y[k] = U;
      y[k + t] = V;
    }
  }
}

// The stages (m, t) and (2m, t/2) in one pass, t >= 4; kH fixes t/2 at compile time for
// the short ones (0: read t).
template <bool kSmall, bool kC1, bool kC2, int kH>
inline void forwardRadix4(const uint64_t* src, uint64_t* dst, int m, int t, uint64_t Q,
                          uint64_t mred, const uint64_t* roots) {
  const int h = kH != 0 ? kH : t / 2;
  for (int j = 0; j < m; ++j) {
    const root r = rootAt(roots, m + j, mred);
    const root r0 = rootAt(roots, 2 * m + 2 * j, mred);
    const root r1 = rootAt(roots, 2 * m + 2 * j + 1, mred);
    const uint64_t* x = src + 4 * h * j;
    uint64_t* y = dst + 4 * h * j;
    // h is 2, 4 or a multiple of 4: four groups of words per step where it can.
    constexpr int kStep = kH == 2 ? 2 : 4;
    for (int k = 0; k < h; k += kStep) {
#pragma GCC unroll 4
      for (int l = k; l < k + kStep; ++l) {
        uint64_t a0 = x[l], a1 = x[l + h], a2 = x[l + 2 * h], a3 = x[l + 3 * h];
        forwardButterfly<kSmall, kC1>(a0, a2, r, Q);
        forwardButterfly<kSmall, kC1>(a1, a3, r, Q);
        forwardButterfly<kSmall, kC2>(a0, a1, r0, Q);
        forwardButterfly<kSmall, kC2>(a2, a3, r1, Q);
        y[l] = a0;
        y[l + h] = a1;
        y[l + 2 * h] = a2;
        y[l + 3 * h] = a3;
      }
    }
  }
}

template <bool kSmall, bool kC1, bool kC2>
inline void forwardRadix4Any(const uint64_t* src, uint64_t* dst, int m, int t, uint64_t Q,
                             uint64_t mred, const uint64_t* roots) {
  switch (t) {
    case 4: forwardRadix4<kSmall, kC1, kC2, 2>(src, dst, m, t, Q, mred, roots); break;
    case 8: forwardRadix4<kSmall, kC1, kC2, 4>(src, dst, m, t, Q, mred, roots); break;
    default: forwardRadix4<kSmall, kC1, kC2, 0>(src, dst, m, t, Q, mred, roots);
  }
}

// The last two stages (half-sizes 2 and 1, m = N/4 and N/2 groups) on blocks of four
// words; the last stage always corrects.
template <bool kSmall, bool kC1, nttFinal kFinal>
inline void forwardLast2(const uint64_t* src, uint64_t* dst, int N, uint64_t Q, uint64_t mred,
                         const BarrettConstant& bred, const uint64_t* roots) {
  const int m = N / 4;
  for (int j = 0; j < m; ++j) {
    const root r = rootAt(roots, m + j, mred);
    const uint64_t* x = src + 4 * j;
    uint64_t a0 = x[0], a1 = x[1], a2 = x[2], a3 = x[3];
    forwardButterfly<kSmall, kC1>(a0, a2, r, Q);
    forwardButterfly<kSmall, kC1>(a1, a3, r, Q);
    uint64_t* y = dst + 4 * j;
    if constexpr (kSmall && (kFinal == nttFinal::kReduceBelow6Q || kFinal == nttFinal::kResidues)) {
      // Reduced outputs straight from U mod Q and V' = Q - h: (U + Q - h) mod Q and
      // (U + h) mod Q, each below 2Q before the subtraction.
      auto last = [&](uint64_t U, uint64_t V, root w, uint64_t* out) {
        const uint64_t u = kFinal == nttFinal::kResidues
                               ? BRedAdd(U, Q, bred)
                               : subIfGE(subIfGE(subIfGE(U, 4 * Q), 2 * Q), Q);
        const uint64_t h = detail::mulHi(V * w.Wm, Q);
        out[0] = subIfGE(u + Q - h, Q);
        out[1] = subIfGE(u + h, Q);
      };
      last(a0, a1, rootAt(roots, 2 * m + 2 * j, mred), y);
      last(a2, a3, rootAt(roots, 2 * m + 2 * j + 1, mred), y + 2);
      continue;
    }
    forwardButterfly<kSmall, true>(a0, a1, rootAt(roots, 2 * m + 2 * j, mred), Q);
    forwardButterfly<kSmall, true>(a2, a3, rootAt(roots, 2 * m + 2 * j + 1, mred), Q);
    y[0] = finish<kFinal>(a0, Q, bred);
    y[1] = finish<kFinal>(a1, Q, bred);
    y[2] = finish<kFinal>(a2, Q, bred);
    y[3] = finish<kFinal>(a3, Q, bred);
  }
}

// Whether the forward stage with m groups corrects (unrolled schedule, before the last).
inline bool forwardCorrects(int m) { return m > 1 && std::countr_zero(unsigned(m)) % 2 == 0; }

// The standard forward transform, unrolled schedule (N >= 16).
template <bool kSmall, nttFinal kFinal>
inline void nttStandard(const uint64_t* p1, uint64_t* p2, int N, uint64_t Q, uint64_t mred,
                        const BarrettConstant& bred, const uint64_t* roots) {
  static_assert(kSmall || kFinal != nttFinal::kResidues);
  const uint64_t* src = p1;
  int m = 1;
  int t = N / 2;
  if (std::countr_zero(unsigned(N)) % 2 == 1) {
    forwardRadix2<kSmall, false>(src, p2, m, t, Q, mred, roots);
    src = p2;
    m = 2;
    t /= 2;
  }
  // Pairs of stages (m, 2m) correct as (no, no) for m = 1, (yes, no) for m = 4^k and
  // (no, yes) for m = 2 * 4^k.
  for (; t > 2; m *= 4, t /= 4) {
    if (m == 1 || kFinal == nttFinal::kResidues) {
      forwardRadix4Any<kSmall, false, false>(src, p2, m, t, Q, mred, roots);
    } else if (forwardCorrects(m)) {
      forwardRadix4Any<kSmall, true, false>(src, p2, m, t, Q, mred, roots);
    } else {
      forwardRadix4Any<kSmall, false, true>(src, p2, m, t, Q, mred, roots);
    }
    src = p2;
  }
  if (forwardCorrects(m) && kFinal != nttFinal::kResidues) {
    forwardLast2<kSmall, true, kFinal>(src, p2, N, Q, mred, bred, roots);
  } else {
    forwardLast2<kSmall, false, kFinal>(src, p2, N, Q, mred, bred, roots);
  }
}

// Backward butterfly in place: (U, V) -> (U + V minus 2Q if >= 2Q, MRedLazy(U + 4Q - V, W)).
template <bool kSmall>
inline void backwardButterfly(uint64_t& U, uint64_t& V, root r, uint64_t Q) {
  const uint64_t d = U + 4 * Q - V;
  U = subIfGE(U + V, 2 * Q);
  V = mulRootLazy<kSmall>(d, r.W, r.Wm, Q);
}

// The last backward butterfly with the factor NInv: MRed(U + V, NInv) and
// MRed(U + 4Q - V, MRed(W, NInv)) are the reduced values of the two-step products.
template <bool kSmall>
inline void backwardLastButterfly(uint64_t& U, uint64_t& V, root nInv, root w, uint64_t Q) {
  const uint64_t d = U + 4 * Q - V;
  U = mulRoot<kSmall>(U + V, nInv.W, nInv.Wm, Q);
  V = mulRoot<kSmall>(d, w.W, w.Wm, Q);
}

// The backward stages t and 2t (2m and m groups) in one pass on the words x[k], x[k+t],
// x[k+2t], x[k+3t]; kLast: the second stage is t = N/2 and folds in NInv. kT fixes t at
// compile time for the short ones (0: read t).
template <bool kSmall, bool kLast, int kT>
inline void backwardRadix4(const uint64_t* src, uint64_t* dst, int m, int t, uint64_t Q,
                           uint64_t mred, const uint64_t* roots, root nInv, root w1) {
  if constexpr (kT != 0) t = kT;
  for (int j = 0; j < m; ++j) {
    const root r0 = rootAt(roots, 2 * m + 2 * j, mred);
    const root r1 = rootAt(roots, 2 * m + 2 * j + 1, mred);
    const root r = rootAt(roots, m + j, mred);
    const uint64_t* x = src + 4 * t * j;
    uint64_t* y = dst + 4 * t * j;
    // t is 1, 2, 4 or a multiple of 8: four groups of words per step where it can.
    constexpr int kStep = kT == 0 ? 4 : kT;
    for (int k = 0; k < t; k += kStep) {
#pragma GCC unroll 4
      for (int l = k; l < k + kStep; ++l) {
        uint64_t a0 = x[l], a1 = x[l + t], a2 = x[l + 2 * t], a3 = x[l + 3 * t];
        backwardButterfly<kSmall>(a0, a1, r0, Q);
        backwardButterfly<kSmall>(a2, a3, r1, Q);
        if constexpr (kLast) {
          backwardLastButterfly<kSmall>(a0, a2, nInv, w1, Q);
          backwardLastButterfly<kSmall>(a1, a3, nInv, w1, Q);
        } else {
          backwardButterfly<kSmall>(a0, a2, r, Q);
          backwardButterfly<kSmall>(a1, a3, r, Q);
        }
        y[l] = a0;
        y[l + t] = a1;
        y[l + 2 * t] = a2;
        y[l + 3 * t] = a3;
      }
    }
  }
}

template <bool kSmall, bool kLast>
inline void backwardRadix4Any(const uint64_t* src, uint64_t* dst, int m, int t, uint64_t Q,
                              uint64_t mred, const uint64_t* roots, root nInv, root w1) {
  switch (t) {
    case 1: backwardRadix4<kSmall, kLast, 1>(src, dst, m, t, Q, mred, roots, nInv, w1); break;
    case 2: backwardRadix4<kSmall, kLast, 2>(src, dst, m, t, Q, mred, roots, nInv, w1); break;
    case 4: backwardRadix4<kSmall, kLast, 4>(src, dst, m, t, Q, mred, roots, nInv, w1); break;
    default: backwardRadix4<kSmall, kLast, 0>(src, dst, m, t, Q, mred, roots, nInv, w1);
  }
}

// The standard backward transform with the factor NInv, output reduced (N >= 16).
template <bool kSmall>
inline void inttStandard(const uint64_t* p1, uint64_t* p2, int N, uint64_t NInv, uint64_t Q,
                         uint64_t mred, const uint64_t* roots) {
  const root nInv{NInv, NInv * mred};
  const uint64_t w = MRed(roots[1], NInv, Q, mred);
  const root w1{w, w * mred};
  const bool odd = std::countr_zero(unsigned(N)) % 2 == 1;
  const uint64_t* src = p1;
  int t = 1;
  // Pairs of stages (t, 2t) up to N/4 (log2 N odd) or N/2 (even, the last pass folds NInv).
  for (; 4 * t < N; t *= 4) {
    backwardRadix4Any<kSmall, false>(src, p2, N / (4 * t), t, Q, mred, roots, nInv, w1);
    src = p2;
  }
  if (!odd) {
    backwardRadix4Any<kSmall, true>(src, p2, 1, t, Q, mred, roots, nInv, w1);
    return;
  }
  // The single last stage t = N/2.
  for (int k = 0; k < t; ++k) {
    uint64_t U = src[k], V = src[k + t];
    backwardLastButterfly<kSmall>(U, V, nInv, w1, Q);
    p2[k] = U;
    p2[k + t] = V;
  }
}

}  // namespace nttscalar

}  // namespace lattice::ring
