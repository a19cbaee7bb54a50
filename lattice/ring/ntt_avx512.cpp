// AVX-512 IFMA kernels of the standard transform (Q < 2^30, N >= 16).
//
// The scalar small-modulus butterfly computes MRedLazy(V, W) = Q - hi(lo(V * W') * Q), the
// unique value in (0, Q] congruent to V * w (w = W * 2^-64, the plain root). Here the same
// value is Q - z with z = (-V * w) mod Q, computed exactly by a 52-bit Shoup product with
// the negated root n = Q - w and its quotient n' = floor(n * 2^52 / Q): for V < 2^52,
// r = V * n - floor(V * n' / 2^52) * Q lies in [0, 2Q), and one subtraction gives z. The
// butterflies then read
//   forward:  U + Q - z, U + Q + z          (= U + V', U + 2Q - V')
//   backward: Y = Q - z for D = U + 4Q - V  (= MRedLazy(D, W))
// so every lazy word equals the scalar kernels' word. Inputs below 4Q (forward) or 2Q
// (backward) keep every V below 8Q < 2^33.
//
// Rows are processed in blocks of 16 words; the three stages of half-size 4, 2 and 1 run
// in registers on a block, with root vectors laid out per lane in advance.
#include "lattice/ring/ntt_avx512.h"

// GCC 12 reports the deliberately undefined pass-through operand of the unmasked 512-bit
// intrinsics as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <immintrin.h>

#include <bit>
#include <vector>

#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/ntt_kernels.h"

#define LATTICE_AVX512 __attribute__((target("avx512f,avx512ifma")))
#define LATTICE_AVX512_INLINE __attribute__((target("avx512f,avx512ifma"), always_inline)) inline

namespace lattice::ring {

// A multiplier for the Shoup product: n and floor(n * 2^52 / Q).
struct shoupTable {
  std::vector<uint64_t> w;
  std::vector<uint64_t> s;
  void push(uint64_t v, uint64_t q) {
    w.push_back(v);
    s.push_back(static_cast<uint64_t>((static_cast<unsigned __int128>(v) << 52) / q));
  }
};

struct nttKernelTables {
  int N = 0;
  uint64_t Q = 0;
  // Negated plain roots by table index (entries 1 .. N-1), for the stages with t >= 8 and
  // the stage with t = 1, whose eight lanes take eight consecutive entries.
  shoupTable forward, backward;
  // Lane layouts of the stages with t = 4 and t = 2, eight words per 16-word block.
  shoupTable forward4, forward2, backward4, backward2;
  // The last backward stage multiplies by NInv: plain NInv and w_1 * NInv, not negated.
  uint64_t nInv = 0, nInvS = 0, w1nInv = 0, w1nInvS = 0;
};

bool nttAvx512Supported() {
  static const bool supported =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
  return supported;
}

std::shared_ptr<const nttKernelTables> newNTTKernelTables(const NTTTable& table, Type kind, int N,
                                                          uint64_t q, uint64_t mredconstant) {
  if (kind != Standard || !nttAvx512Supported() || q >= nttSmallModulusBound || N < 16 ||
      table.RootsForward.size() < static_cast<size_t>(N) ||
      table.RootsBackward.size() < static_cast<size_t>(N)) {
    return nullptr;
  }
  auto k = std::make_shared<nttKernelTables>();
  k->N = N;
  k->Q = q;
  auto negated = [&](uint64_t root) {
    const uint64_t w = IMForm(root, q, mredconstant);
    return w == 0 ? 0 : q - w;
  };
  k->forward.push(0, q);
  k->backward.push(0, q);
  for (int i = 1; i < N; ++i) {
    k->forward.push(negated(table.RootsForward[i]), q);
    k->backward.push(negated(table.RootsBackward[i]), q);
  }
  const int blocks = N / 16;
  const int m4 = N / 8;  // groups of the stage t = 4: two per block
  const int m2 = N / 4;  // groups of the stage t = 2: four per block
  for (int b = 0; b < blocks; ++b) {
    for (int l = 0; l < 8; ++l) {
      k->forward4.push(negated(table.RootsForward[m4 + 2 * b + l / 4]), q);
      k->forward2.push(negated(table.RootsForward[m2 + 4 * b + l / 2]), q);
      k->backward4.push(negated(table.RootsBackward[m4 + 2 * b + l / 4]), q);
      k->backward2.push(negated(table.RootsBackward[m2 + 4 * b + l / 2]), q);
    }
  }
  const uint64_t nInv = IMForm(table.NInv, q, mredconstant);
  const uint64_t w1 = IMForm(table.RootsBackward[1], q, mredconstant);
  k->nInv = nInv;
  k->nInvS = static_cast<uint64_t>((static_cast<unsigned __int128>(nInv) << 52) / q);
  k->w1nInv = static_cast<uint64_t>(static_cast<unsigned __int128>(w1) * nInv % q);
  k->w1nInvS = static_cast<uint64_t>((static_cast<unsigned __int128>(k->w1nInv) << 52) / q);
  return k;
}

namespace {

struct consts {
  __m512i q, q2, q4, negQ52, mask52, zero;
};

LATTICE_AVX512_INLINE consts makeConsts(uint64_t Q) {
  return {_mm512_set1_epi64(static_cast<int64_t>(Q)),
          _mm512_set1_epi64(static_cast<int64_t>(2 * Q)),
          _mm512_set1_epi64(static_cast<int64_t>(4 * Q)),
          _mm512_set1_epi64(static_cast<int64_t>((uint64_t{1} << 52) - Q)),
          _mm512_set1_epi64(static_cast<int64_t>((uint64_t{1} << 52) - 1)),
          _mm512_setzero_si512()};
}

// x - y if x >= y, else x (unsigned words: the wrapped difference is the larger one).
LATTICE_AVX512_INLINE __m512i subIfGE(__m512i x, __m512i y) {
  return _mm512_min_epu64(x, _mm512_sub_epi64(x, y));
}

// V * w mod Q in [0, Q) for V < 2^52, with w (below Q) and s = floor(w * 2^52 / Q).
LATTICE_AVX512_INLINE __m512i shoup(__m512i V, __m512i w, __m512i s, const consts& c) {
  const __m512i est = _mm512_madd52hi_epu64(c.zero, V, s);
  __m512i r = _mm512_madd52lo_epu64(c.zero, V, w);
  r = _mm512_madd52lo_epu64(r, est, c.negQ52);
  r = _mm512_and_si512(r, c.mask52);  // V * w - est * Q, in [0, 2Q)
  return subIfGE(r, c.q);
}

// Forward butterfly on 8 lanes: n, s the negated roots.
template <bool kCorrect>
LATTICE_AVX512_INLINE void fwd(__m512i& U, __m512i& V, __m512i n, __m512i s, const consts& c) {
  if constexpr (kCorrect) U = subIfGE(U, c.q4);
  const __m512i z = shoup(V, n, s, c);
  const __m512i u = _mm512_add_epi64(U, c.q);
  U = _mm512_sub_epi64(u, z);
  V = _mm512_add_epi64(u, z);
}

// Backward butterfly on 8 lanes.
LATTICE_AVX512_INLINE void inv(__m512i& U, __m512i& V, __m512i n, __m512i s, const consts& c) {
  const __m512i x = subIfGE(_mm512_add_epi64(U, V), c.q2);
  const __m512i d = _mm512_sub_epi64(_mm512_add_epi64(U, c.q4), V);
  V = _mm512_sub_epi64(c.q, shoup(d, n, s, c));
  U = x;
}

LATTICE_AVX512_INLINE __m512i load(const uint64_t* p) { return _mm512_loadu_si512(p); }
LATTICE_AVX512_INLINE void store(uint64_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
LATTICE_AVX512_INLINE __m512i bcast(uint64_t x) { return _mm512_set1_epi64(static_cast<int64_t>(x)); }

LATTICE_AVX512_INLINE uint64_t maxWord(const uint64_t* p, int N) {
  __m512i m0 = _mm512_setzero_si512(), m1 = m0, m2 = m0, m3 = m0;
  int i = 0;
  for (; i + 32 <= N; i += 32) {
    m0 = _mm512_max_epu64(m0, load(p + i));
    m1 = _mm512_max_epu64(m1, load(p + i + 8));
    m2 = _mm512_max_epu64(m2, load(p + i + 16));
    m3 = _mm512_max_epu64(m3, load(p + i + 24));
  }
  for (; i < N; i += 8) m0 = _mm512_max_epu64(m0, load(p + i));
  return _mm512_reduce_max_epu64(_mm512_max_epu64(_mm512_max_epu64(m0, m1), _mm512_max_epu64(m2, m3)));
}

// One forward stage with t >= 8: m groups, src -> dst.
template <bool kCorrect>
LATTICE_AVX512 void forwardStage(const uint64_t* src, uint64_t* dst, int m, int t,
                                 const shoupTable& tab, const consts& c) {
  for (int j = 0; j < m; ++j) {
    const __m512i n = bcast(tab.w[m + j]);
    const __m512i s = bcast(tab.s[m + j]);
    const uint64_t* x = src + 2 * t * j;
    uint64_t* y = dst + 2 * t * j;
    for (int k = 0; k < t; k += 8) {
      __m512i U = load(x + k);
      __m512i V = load(x + k + t);
      fwd<kCorrect>(U, V, n, s, c);
      store(y + k, U);
      store(y + k + t, V);
    }
  }
}

// The stages t = 4, 2, 1 on every 16-word block, then the final form of the words.
template <bool kCorrect4, bool kCorrect2, bool kReduce>
LATTICE_AVX512 void forwardLastStages(uint64_t* p, const nttKernelTables& k, const consts& c) {
  const int N = k.N;
  const uint64_t* n1 = k.forward.w.data() + N / 2;
  const uint64_t* s1 = k.forward.s.data() + N / 2;
  const __m512i idx2a = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i idx2b = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  const __m512i idxOutA = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
  const __m512i idxOutB = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
  for (int b = 0; b < N / 16; ++b) {
    uint64_t* blk = p + 16 * b;
    const __m512i A = load(blk);
    const __m512i B = load(blk + 8);
    // t = 4: [A0..A3 B0..B3] against [A4..A7 B4..B7].
    __m512i X = _mm512_shuffle_i64x2(A, B, 0x44);
    __m512i Y = _mm512_shuffle_i64x2(A, B, 0xEE);
    fwd<kCorrect4>(X, Y, load(k.forward4.w.data() + 8 * b), load(k.forward4.s.data() + 8 * b), c);
    // t = 2: [A0 A1 A4 A5 B0 B1 B4 B5] against [A2 A3 A6 A7 B2 B3 B6 B7].
    __m512i X2 = _mm512_permutex2var_epi64(X, idx2a, Y);
    __m512i Y2 = _mm512_permutex2var_epi64(X, idx2b, Y);
    fwd<kCorrect2>(X2, Y2, load(k.forward2.w.data() + 8 * b), load(k.forward2.s.data() + 8 * b), c);
    // t = 1: even words against odd words, roots in lane order.
    __m512i X3 = _mm512_unpacklo_epi64(X2, Y2);
    __m512i Y3 = _mm512_unpackhi_epi64(X2, Y2);
    fwd<true>(X3, Y3, load(n1 + 8 * b), load(s1 + 8 * b), c);
    if constexpr (kReduce) {
      // Below 6Q: three subtractions reach [0, Q).
      X3 = subIfGE(subIfGE(subIfGE(X3, c.q4), c.q2), c.q);
      Y3 = subIfGE(subIfGE(subIfGE(Y3, c.q4), c.q2), c.q);
    }
    store(blk, _mm512_permutex2var_epi64(X3, idxOutA, Y3));
    store(blk + 8, _mm512_permutex2var_epi64(X3, idxOutB, Y3));
  }
}

// One backward stage with 8 <= t < N/2.
LATTICE_AVX512 void backwardStage(uint64_t* p, int m, int t, const shoupTable& tab,
                                  const consts& c) {
  for (int j = 0; j < m; ++j) {
    const __m512i n = bcast(tab.w[m + j]);
    const __m512i s = bcast(tab.s[m + j]);
    uint64_t* x = p + 2 * t * j;
    for (int k = 0; k < t; k += 8) {
      __m512i U = load(x + k);
      __m512i V = load(x + k + t);
      inv(U, V, n, s, c);
      store(x + k, U);
      store(x + k + t, V);
    }
  }
}

// The stages t = 1, 2, 4 on every 16-word block, src -> dst.
LATTICE_AVX512 void backwardFirstStages(const uint64_t* src, uint64_t* dst,
                                        const nttKernelTables& k, const consts& c) {
  const int N = k.N;
  const uint64_t* n1 = k.backward.w.data() + N / 2;
  const uint64_t* s1 = k.backward.s.data() + N / 2;
  const __m512i idxEven = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
  const __m512i idxOdd = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
  const __m512i idx4a = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i idx4b = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  for (int b = 0; b < N / 16; ++b) {
    const __m512i A = load(src + 16 * b);
    const __m512i B = load(src + 16 * b + 8);
    // t = 1: even words against odd words.
    __m512i X = _mm512_permutex2var_epi64(A, idxEven, B);
    __m512i Y = _mm512_permutex2var_epi64(A, idxOdd, B);
    inv(X, Y, load(n1 + 8 * b), load(s1 + 8 * b), c);
    // t = 2: [A0 A1 A4 A5 B0 B1 B4 B5] against [A2 A3 A6 A7 B2 B3 B6 B7].
    __m512i X2 = _mm512_unpacklo_epi64(X, Y);
    __m512i Y2 = _mm512_unpackhi_epi64(X, Y);
    inv(X2, Y2, load(k.backward2.w.data() + 8 * b), load(k.backward2.s.data() + 8 * b), c);
    // t = 4: [A0..A3 B0..B3] against [A4..A7 B4..B7].
    __m512i X3 = _mm512_permutex2var_epi64(X2, idx4a, Y2);
    __m512i Y3 = _mm512_permutex2var_epi64(X2, idx4b, Y2);
    inv(X3, Y3, load(k.backward4.w.data() + 8 * b), load(k.backward4.s.data() + 8 * b), c);
    store(dst + 16 * b, _mm512_shuffle_i64x2(X3, Y3, 0x44));
    store(dst + 16 * b + 8, _mm512_shuffle_i64x2(X3, Y3, 0xEE));
  }
}

// The last backward stage (t = N/2) with the factor NInv: reduced outputs.
LATTICE_AVX512 void backwardLastStage(uint64_t* p, const nttKernelTables& k, const consts& c) {
  const int t = k.N / 2;
  const __m512i n = bcast(k.nInv), ns = bcast(k.nInvS);
  const __m512i w = bcast(k.w1nInv), ws = bcast(k.w1nInvS);
  for (int i = 0; i < t; i += 8) {
    const __m512i U = load(p + i);
    const __m512i V = load(p + i + t);
    const __m512i x = _mm512_add_epi64(U, V);
    const __m512i d = _mm512_sub_epi64(_mm512_add_epi64(U, c.q4), V);
    store(p + i, shoup(x, n, ns, c));
    store(p + i + t, shoup(d, w, ws, c));
  }
}

template <bool kReduce>
LATTICE_AVX512 void forwardAll(const nttKernelTables& k, const uint64_t* p1, uint64_t* p2) {
  const consts c = makeConsts(k.Q);
  const int N = k.N;
  int m = 1;
  int t = N / 2;
  forwardStage<false>(p1, p2, m, t, k.forward, c);
  for (m = 2, t = N / 4; t >= 8; m <<= 1, t >>= 1) {
    if (std::countr_zero(unsigned(m)) % 2 == 0) {
      forwardStage<true>(p2, p2, m, t, k.forward, c);
    } else {
      forwardStage<false>(p2, p2, m, t, k.forward, c);
    }
  }
  // m is now N/8, the stage t = 4; the stage t = 2 (2m groups) corrects when it does not.
  if (std::countr_zero(unsigned(m)) % 2 == 0) {
    forwardLastStages<true, false, kReduce>(p2, k, c);
  } else {
    forwardLastStages<false, true, kReduce>(p2, k, c);
  }
}

}  // namespace

LATTICE_AVX512 bool nttAvx512Forward(const nttKernelTables& k, const uint64_t* p1, uint64_t* p2,
                                     bool reduce) {
  if (maxWord(p1, k.N) >= 4 * k.Q) return false;
  if (reduce) {
    forwardAll<true>(k, p1, p2);
  } else {
    forwardAll<false>(k, p1, p2);
  }
  return true;
}

LATTICE_AVX512 bool nttAvx512Backward(const nttKernelTables& k, const uint64_t* p1, uint64_t* p2) {
  if (maxWord(p1, k.N) >= 2 * k.Q) return false;
  const consts c = makeConsts(k.Q);
  backwardFirstStages(p1, p2, k, c);
  for (int t = 8, m = k.N / 16; t < k.N / 2; t <<= 1, m >>= 1) {
    backwardStage(p2, m, t, k.backward, c);
  }
  backwardLastStage(p2, k, c);
  return true;
}

}  // namespace lattice::ring
