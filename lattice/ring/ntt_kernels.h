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
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <span>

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

// Derived tables of the vector kernels (ntt_avx512.cpp), or null when no vector kernel
// applies to this modulus, kind and degree on this machine.
std::shared_ptr<const nttKernelTables> newNTTKernelTables(const NTTTable& table, Type kind, int N,
                                                          uint64_t q, uint64_t mredconstant);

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
// below 6Q) and small, the small-modulus form, for which every V * W with W < Q must stay
// below 2^64. Inputs below 4Q keep every value below 8Q; larger ones grow by less than 2Q
// per stage, since the corrections only subtract. The OR of the inputs decides most
// rows; the exact maximum is taken only when it cannot.
struct nttForwardInputs {
  bool below4Q;
  bool small;
};

inline nttForwardInputs nttClassifyForward(const uint64_t* p1, int N, uint64_t Q) {
  const uint64_t fourQ = 4 * Q;
  const uint64_t o = nttOrAll(p1, N);
  const int w = std::bit_width(o);
  bool below4Q = w < 64 && (uint64_t{1} << w) <= fourQ;
  if (!below4Q && o < 2 * fourQ) below4Q = nttMaxAll(p1, N) < fourQ;
  if (Q >= nttSmallModulusBound) return {below4Q, false};
  if (below4Q) return {true, true};
  if (w >= 63) return {false, false};
  const unsigned __int128 bound = static_cast<unsigned __int128>(uint64_t{1} << w) +
                                  static_cast<unsigned __int128>(2 * Q) * std::bit_width(unsigned(N));
  return {false, bound * Q < (static_cast<unsigned __int128>(1) << 64)};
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

// How the last forward stage leaves its outputs: lazy, reduced from below 6Q by
// subtraction, or reduced by Barrett (any word).
enum class nttFinal { kLazy, kReduceBelow6Q, kReduceBarrett };

template <nttFinal kFinal>
inline uint64_t finish(uint64_t x, uint64_t Q, const BarrettConstant& bred) {
  if constexpr (kFinal == nttFinal::kReduceBelow6Q) {
    x = x >= 4 * Q ? x - 4 * Q : x;
    x = x >= 2 * Q ? x - 2 * Q : x;
    return x >= Q ? x - Q : x;
  } else if constexpr (kFinal == nttFinal::kReduceBarrett) {
    return BRedAdd(x, Q, bred);
  } else {
    return x;
  }
}

template <bool kSmall, bool kCorrect, nttFinal kFinal>
inline void forwardButterfly(const uint64_t* x, uint64_t* y, int t, uint64_t W, uint64_t Wm,
                             uint64_t Q, const BarrettConstant& bred) {
  uint64_t U = x[0];
  if constexpr (kCorrect) U = U >= 4 * Q ? U - 4 * Q : U;
  const uint64_t V = mulRootLazy<kSmall>(x[t], W, Wm, Q);
  const uint64_t a = U + V;
  const uint64_t b = U + 2 * Q - V;
  y[0] = finish<kFinal>(a, Q, bred);
  y[t] = finish<kFinal>(b, Q, bred);
}

// One forward stage of m groups of half-size t, src -> dst (src may be dst); kT fixes t
// at compile time for the short stages (0: read t).
template <bool kSmall, bool kCorrect, nttFinal kFinal, int kT>
inline void forwardStage(const uint64_t* src, uint64_t* dst, int m, int t, uint64_t Q,
                         uint64_t mred, const BarrettConstant& bred, const uint64_t* roots) {
  if constexpr (kT != 0) t = kT;
  for (int j = 0; j < m; ++j) {
    const uint64_t W = roots[m + j];
    const uint64_t Wm = W * mred;
    const uint64_t* x = src + 2 * t * j;
    uint64_t* y = dst + 2 * t * j;
    for (int k = 0; k < t; ++k) {
      forwardButterfly<kSmall, kCorrect, kFinal>(x + k, y + k, t, W, Wm, Q, bred);
    }
  }
}

template <bool kSmall, bool kCorrect, nttFinal kFinal>
inline void forwardStageAny(const uint64_t* src, uint64_t* dst, int m, int t, uint64_t Q,
                            uint64_t mred, const BarrettConstant& bred, const uint64_t* roots) {
  switch (t) {
    case 1: forwardStage<kSmall, kCorrect, kFinal, 1>(src, dst, m, t, Q, mred, bred, roots); break;
    case 2: forwardStage<kSmall, kCorrect, kFinal, 2>(src, dst, m, t, Q, mred, bred, roots); break;
    case 4: forwardStage<kSmall, kCorrect, kFinal, 4>(src, dst, m, t, Q, mred, bred, roots); break;
    default: forwardStage<kSmall, kCorrect, kFinal, 0>(src, dst, m, t, Q, mred, bred, roots);
  }
}

// The standard forward transform, unrolled schedule (N >= 16).
template <bool kSmall, nttFinal kFinal>
inline void nttStandard(const uint64_t* p1, uint64_t* p2, int N, uint64_t Q, uint64_t mred,
                        const BarrettConstant& bred, const uint64_t* roots) {
  int t = N >> 1;
  forwardStageAny<kSmall, false, nttFinal::kLazy>(p1, p2, 1, t, Q, mred, bred, roots);
  int m = 2;
  for (t >>= 1; t > 1; m <<= 1, t >>= 1) {
    if (std::countr_zero(unsigned(m)) % 2 == 0) {
      forwardStageAny<kSmall, true, nttFinal::kLazy>(p2, p2, m, t, Q, mred, bred, roots);
    } else {
      forwardStageAny<kSmall, false, nttFinal::kLazy>(p2, p2, m, t, Q, mred, bred, roots);
    }
  }
  forwardStage<kSmall, true, kFinal, 1>(p2, p2, m, 1, Q, mred, bred, roots);
}

// One backward stage (m groups of half-size t), src -> dst.
template <bool kSmall, int kT>
inline void backwardStage(const uint64_t* src, uint64_t* dst, int m, int t, uint64_t Q,
                          uint64_t mred, const uint64_t* roots) {
  const uint64_t twoQ = 2 * Q;
  const uint64_t fourQ = 4 * Q;
  if constexpr (kT != 0) t = kT;
  for (int j = 0; j < m; ++j) {
    const uint64_t W = roots[m + j];
    const uint64_t Wm = W * mred;
    const uint64_t* x = src + 2 * t * j;
    uint64_t* y = dst + 2 * t * j;
    for (int k = 0; k < t; ++k) {
      const uint64_t U = x[k];
      const uint64_t V = x[k + t];
      const uint64_t X = U + V;
      y[k] = X >= twoQ ? X - twoQ : X;
      y[k + t] = mulRootLazy<kSmall>(U + fourQ - V, W, Wm, Q);
    }
  }
}

// The standard backward transform with the factor NInv, output reduced. The last stage
// multiplies by NInv directly: MRed(X, NInv) and MRed(U + 4Q - V, MRed(W, NInv)) are the
// reduced values of the two-step products.
template <bool kSmall>
inline void inttStandard(const uint64_t* p1, uint64_t* p2, int N, uint64_t NInv, uint64_t Q,
                         uint64_t mred, const uint64_t* roots) {
  const uint64_t fourQ = 4 * Q;
  const uint64_t* src = p1;
  int m = N >> 1;
  int t = 1;
  for (; t < N / 2; t <<= 1, m >>= 1) {
    switch (t) {
      case 1: backwardStage<kSmall, 1>(src, p2, m, t, Q, mred, roots); break;
      case 2: backwardStage<kSmall, 2>(src, p2, m, t, Q, mred, roots); break;
      case 4: backwardStage<kSmall, 4>(src, p2, m, t, Q, mred, roots); break;
      default: backwardStage<kSmall, 0>(src, p2, m, t, Q, mred, roots);
    }
    src = p2;
  }
  const uint64_t nm = NInv * mred;
  const uint64_t W = MRed(roots[1], NInv, Q, mred);
  const uint64_t Wm = W * mred;
  for (int k = 0; k < t; ++k) {
    const uint64_t U = src[k];
    const uint64_t V = src[k + t];
    p2[k] = mulRoot<kSmall>(U + V, NInv, nm, Q);
    p2[k + t] = mulRoot<kSmall>(U + fourQ - V, W, Wm, Q);
  }
}

}  // namespace nttscalar

}  // namespace lattice::ring
