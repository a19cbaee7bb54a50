// AVX-512 kernels of the standard transform for moduli in [2^30, 2^61), 16 <= N <= 2^20.
//
// ForwardLazy must give the scalar kernels' lazy words: its products with the roots are
// their MRedLazy(V, W) = hi(V * W) + Q - hi(lo(V * W') * Q), W' = W * mredconstant,
// computed exactly on eight lanes (the low half by one 64-bit multiplication, each high
// half from four 32-bit products), and its butterflies and correction schedule are those
// of the reference loops (ntt_kernels.h) stage by stage.
//
// Forward and Backward need only the residues of their reduced outputs, so they take the
// cheaper Shoup product with the plain root w and s = floor(w * 2^64 / Q): V * w - e * Q
// for any 64-bit V, with e = hi(V * s) estimated from three 32-bit products and at most 2
// below it, so in [0, 4Q) (one estimated high half instead of two exact ones). Forward
// corrects U >= 4Q at every stage, which keeps every word below 8Q < 2^64 (Q < 2^61),
// and reduces at the end; Backward keeps its words below 4Q and folds NInv into its last
// stage.
//
// Stages with half-size t >= 8 run two at a time per pass over the row where they can
// (radix 4, four vectors in registers), one otherwise; the stages t = 4, 2, 1 run in
// registers on 16-word blocks, with their roots laid out per lane in advance.
#include "lattice/ring/ntt_avx512_64.h"

#include <immintrin.h>

#include <bit>

#include "lattice/ring/avx512_words.h"
#include "lattice/ring/cpu_features.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/ntt_kernels.h"

#include "lattice/ring/ntt_stages64.h"

#define LATTICE_AVX512_INLINE __attribute__((always_inline)) inline

namespace lattice::ring {

namespace {

// Per root, the multiplier w and the second factor t with its high half th: for the
// Montgomery product the root W as the scalar kernels hold it and t = W * mredconstant,
// th = W >> 32 (the high half of W); for the Shoup product the plain root w and
// t = floor(w * 2^64 / Q), th = t >> 32.
struct montTable {
  nttAlignedVector w, t, th;
  void pushMontgomery(uint64_t W, uint64_t mred) {
    w.push_back(W);
    t.push_back(W * mred);
    th.push_back(W >> 32);
  }
  void pushShoup(uint64_t plain, uint64_t q) {
    const uint64_t s = static_cast<uint64_t>((static_cast<unsigned __int128>(plain) << 64) / q);
    w.push_back(plain);
    t.push_back(s);
    th.push_back(s >> 32);
  }
};

}  // namespace

struct nttAvx512x64Tables {
  int N = 0;
  uint64_t Q = 0;
  uint64_t mred = 0;
  // The forward roots by table index (broadcast by the stages with t >= 8; the stage
  // t = 1 takes eight consecutive entries per block), for ForwardLazy (Montgomery) and
  // Forward (Shoup); the backward roots, Shoup only.
  montTable forward, forwardS, backward;
  // Lane layouts of the stages t = 4 and t = 2, eight words per 16-word block.
  montTable forward4, forward2, forward4S, forward2S, backward4, backward2;
  // The last backward stage: plain NInv and w_1 * NInv.
  montTable last;
};

std::shared_ptr<const nttAvx512x64Tables> newNTTAvx512x64Tables(const NTTTable& table, int N,
                                                                uint64_t q, uint64_t mredconstant) {
  if (!nttAvx512x64Supported() || q < nttSmallModulusBound || q >= (uint64_t{1} << 61) ||
      N < 16 || N > (1 << 20) || table.RootsForward.size() < static_cast<size_t>(N) ||
      table.RootsBackward.size() < static_cast<size_t>(N)) {
    return nullptr;
  }
  auto k = std::make_shared<nttAvx512x64Tables>();
  k->N = N;
  k->Q = q;
  k->mred = mredconstant;
  auto plain = [&](uint64_t root) { return IMForm(root, q, mredconstant); };
  for (int i = 0; i < N; ++i) {
    k->forward.pushMontgomery(table.RootsForward[i], mredconstant);
    k->forwardS.pushShoup(plain(table.RootsForward[i]), q);
    k->backward.pushShoup(plain(table.RootsBackward[i]), q);
  }
  const int m4 = N / 8;  // groups of the stage t = 4: two per 16-word block
  const int m2 = N / 4;  // groups of the stage t = 2: four per block
  for (int b = 0; b < N / 16; ++b) {
    for (int l = 0; l < 8; ++l) {
      const uint64_t f4 = table.RootsForward[m4 + 2 * b + l / 4];
      const uint64_t f2 = table.RootsForward[m2 + 4 * b + l / 2];
      k->forward4.pushMontgomery(f4, mredconstant);
      k->forward2.pushMontgomery(f2, mredconstant);
      k->forward4S.pushShoup(plain(f4), q);
      k->forward2S.pushShoup(plain(f2), q);
      k->backward4.pushShoup(plain(table.RootsBackward[m4 + 2 * b + l / 4]), q);
      k->backward2.pushShoup(plain(table.RootsBackward[m2 + 4 * b + l / 2]), q);
    }
  }
  const uint64_t nInv = plain(table.NInv);
  const uint64_t w1 = plain(table.RootsBackward[1]);
  k->last.pushShoup(nInv, q);
  k->last.pushShoup(static_cast<uint64_t>(static_cast<unsigned __int128>(w1) * nInv % q), q);
  return k;
}

namespace {

struct consts8 {
  __m512i q, qh, q2, q4;
  uint64_t Q;
};

LATTICE_AVX512_INLINE __m512i bcast(uint64_t x) { return _mm512_set1_epi64(static_cast<int64_t>(x)); }
LATTICE_AVX512_INLINE __m512i load(const uint64_t* p) { return _mm512_loadu_si512(p); }
LATTICE_AVX512_INLINE void store(uint64_t* p, __m512i v) { _mm512_storeu_si512(p, v); }

LATTICE_AVX512_INLINE consts8 makeConsts(uint64_t Q) {
  return {bcast(Q), bcast(Q >> 32), bcast(2 * Q), bcast(4 * Q), Q};
}

// A root on eight lanes (see montTable).
struct vroot {
  __m512i w, t, th;
};

LATTICE_AVX512_INLINE vroot rootAt(const montTable& t, int i) {
  return {bcast(t.w[i]), bcast(t.t[i]), bcast(t.th[i])};
}

LATTICE_AVX512_INLINE vroot rootsAt(const montTable& t, int i) {
  return {load(t.w.data() + i), load(t.t.data() + i), load(t.th.data() + i)};
}

// MRedLazy(V, W) = hi(V * W) + Q - hi(lo(V * W') * Q).
LATTICE_AVX512_INLINE __m512i mredLazy(__m512i V, const vroot& r, const consts8& c) {
  const __m512i hi = detail::mulHi64x8(V, r.w, r.th);
  const __m512i h = detail::mulHi64x8(_mm512_mullo_epi64(V, r.t), c.q, c.qh);
  return _mm512_sub_epi64(_mm512_add_epi64(hi, c.q), h);
}

// V * w mod Q in [0, 4Q): V * w - e * Q with hi(V * s) - 2 <= e <= hi(V * s); the exact
// quotient would give [0, 2Q).
LATTICE_AVX512_INLINE __m512i shoupLazy(__m512i V, const vroot& r, const consts8& c) {
  const __m512i e = detail::mulHiEst64x8(V, r.t, r.th);
  return _mm512_sub_epi64(_mm512_mullo_epi64(V, r.w), _mm512_mullo_epi64(e, c.q));
}

// x - y if x >= y, else x (unsigned words: the wrapped difference is the larger one).
LATTICE_AVX512_INLINE __m512i subIfGE(__m512i x, __m512i y) {
  return _mm512_min_epu64(x, _mm512_sub_epi64(x, y));
}

// Forward butterfly: U -= 4Q if U >= 4Q (kCorrect); V' = MRedLazy(V, W) in [0, 2Q) and
// U + V', U + 2Q - V', or (kShoup) the Shoup product in [0, 4Q) and U + V', U + 4Q - V'.
template <bool kShoup, bool kCorrect>
LATTICE_AVX512_INLINE void fwd(__m512i& U, __m512i& V, const vroot& r, const consts8& c) {
  if constexpr (kCorrect) U = subIfGE(U, c.q4);
  const __m512i v = kShoup ? shoupLazy(V, r, c) : mredLazy(V, r, c);
  V = _mm512_sub_epi64(_mm512_add_epi64(U, kShoup ? c.q4 : c.q2), v);
  U = _mm512_add_epi64(U, v);
}

// Backward butterfly on words below 4Q: U + V minus 4Q if >= 4Q; (U + 4Q - V) * w in
// [0, 4Q).
LATTICE_AVX512_INLINE void inv(__m512i& U, __m512i& V, const vroot& r, const consts8& c) {
  const __m512i d = _mm512_sub_epi64(_mm512_add_epi64(U, c.q4), V);
  U = subIfGE(_mm512_add_epi64(U, V), c.q4);
  V = shoupLazy(d, r, c);
}

// [0, 4Q) -> [0, Q).
LATTICE_AVX512_INLINE __m512i reduce4(__m512i x, const consts8& c) {
  return subIfGE(subIfGE(x, c.q2), c.q);
}

// The last backward butterfly: (U + V) * NInv and (U + 4Q - V) * w_1 * NInv, reduced.
LATTICE_AVX512_INLINE void invLast(__m512i& U, __m512i& V, const vroot& nInv, const vroot& w1,
                                   const consts8& c) {
  const __m512i d = _mm512_sub_epi64(_mm512_add_epi64(U, c.q4), V);
  U = reduce4(shoupLazy(_mm512_add_epi64(U, V), nInv, c), c);
  V = reduce4(shoupLazy(d, w1, c), c);
}

// The lanes of the passes of ntt_stages64.h.
struct lanes8 {
  using vec = __m512i;
  using consts = consts8;
  static constexpr int kWidth = 8;
  LATTICE_AVX512_INLINE static vec load(const uint64_t* p) { return lattice::ring::load(p); }
  LATTICE_AVX512_INLINE static void store(uint64_t* p, vec v) { lattice::ring::store(p, v); }
  LATTICE_AVX512_INLINE static vroot rootAt(const montTable& t, int i) { return lattice::ring::rootAt(t, i); }
  template <bool kShoup, bool kCorrect>
  LATTICE_AVX512_INLINE static void fwd(vec& U, vec& V, const vroot& r, const consts8& c) {
    lattice::ring::fwd<kShoup, kCorrect>(U, V, r, c);
  }
  LATTICE_AVX512_INLINE static void inv(vec& U, vec& V, const vroot& r, const consts8& c) {
    lattice::ring::inv(U, V, r, c);
  }
  LATTICE_AVX512_INLINE static void invLast(vec& U, vec& V, const vroot& nInv, const vroot& w1, const consts8& c) {
    lattice::ring::invLast(U, V, nInv, w1, c);
  }
};

// ---- forward ------------------------------------------------------------------------

// The tables of one form of the forward transform: Montgomery for ForwardLazy, Shoup for
// Forward.
struct forwardTables {
  const montTable &roots, &lanes4, &lanes2;
};

template <bool kShoup>
LATTICE_AVX512_INLINE forwardTables forwardOf(const nttAvx512x64Tables& k) {
  if constexpr (kShoup) {
    return {k.forwardS, k.forward4S, k.forward2S};
  } else {
    return {k.forward, k.forward4, k.forward2};
  }
}

// The stages t = 4, 2, 1 on every 16-word block, src -> dst; with kShoup the outputs are
// reduced.
template <bool kShoup, bool kC4, bool kC2>
void forwardLast3(const uint64_t* src, uint64_t* dst, int N, const forwardTables& tab,
                  const consts8& c) {
  const __m512i i2lo = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i i2hi = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  const __m512i i1lo = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
  const __m512i i1hi = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
  for (int b = 0; b < N / 16; ++b) {
    const __m512i A = load(src + 16 * b), B = load(src + 16 * b + 8);
    // t = 4: [A0..A3 B0..B3] against [A4..A7 B4..B7].
    __m512i X = _mm512_shuffle_i64x2(A, B, 0x44);
    __m512i Y = _mm512_shuffle_i64x2(A, B, 0xEE);
    fwd<kShoup, kC4>(X, Y, rootsAt(tab.lanes4, 8 * b), c);
    // t = 2: [A0 A1 A4 A5 B0 B1 B4 B5] against [A2 A3 A6 A7 B2 B3 B6 B7].
    __m512i X2 = _mm512_permutex2var_epi64(X, i2lo, Y);
    __m512i Y2 = _mm512_permutex2var_epi64(X, i2hi, Y);
    fwd<kShoup, kC2>(X2, Y2, rootsAt(tab.lanes2, 8 * b), c);
    // t = 1: even words against odd words, roots in lane order; the last stage corrects.
    __m512i X3 = _mm512_unpacklo_epi64(X2, Y2);
    __m512i Y3 = _mm512_unpackhi_epi64(X2, Y2);
    fwd<kShoup, true>(X3, Y3, rootsAt(tab.roots, N / 2 + 8 * b), c);
    if constexpr (kShoup) {
      X3 = reduce4(subIfGE(X3, c.q4), c);
      Y3 = reduce4(subIfGE(Y3, c.q4), c);
    }
    store(dst + 16 * b, _mm512_permutex2var_epi64(X3, i1lo, Y3));
    store(dst + 16 * b + 8, _mm512_permutex2var_epi64(X3, i1hi, Y3));
  }
}

// kShoup: Forward, correcting at every stage (words below 8Q) and reduced at the end;
// otherwise ForwardLazy on the reference schedule.
template <bool kShoup>
void forwardAll(const nttAvx512x64Tables& k, const uint64_t* p1, uint64_t* p2) {
  const consts8 c = makeConsts(k.Q);
  const forwardTables tab = forwardOf<kShoup>(k);
  const int N = k.N;
  // The stages t = N/2 .. 8 over whole vectors, then t = 4, 2 and 1 in registers.
  const int m = forwardPasses<lanes8, kShoup>(p1, p2, N, 8, tab.roots, c);
  if constexpr (kShoup) {
    forwardLast3<true, true, true>(p2, p2, N, tab, c);
    return;
  }
  const bool c4 = forwardCorrects(false, m, 4), c2 = forwardCorrects(false, 2 * m, 2);
  if (c4 && c2) {
    forwardLast3<false, true, true>(p2, p2, N, tab, c);
  } else if (c4) {
    forwardLast3<false, true, false>(p2, p2, N, tab, c);
  } else if (c2) {
    forwardLast3<false, false, true>(p2, p2, N, tab, c);
  } else {
    forwardLast3<false, false, false>(p2, p2, N, tab, c);
  }
}

// ---- backward -----------------------------------------------------------------------

// The stages t = 1, 2, 4 on every 16-word block, src -> dst (memory order in and out).
void backwardFirst3(const uint64_t* src, uint64_t* dst, const nttAvx512x64Tables& k,
                    const consts8& c) {
  const __m512i iev = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
  const __m512i iod = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
  const __m512i i2lo = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i i2hi = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  for (int b = 0; b < k.N / 16; ++b) {
    const __m512i A = load(src + 16 * b), B = load(src + 16 * b + 8);
    // t = 1: even words against odd words.
    __m512i X = _mm512_permutex2var_epi64(A, iev, B);
    __m512i Y = _mm512_permutex2var_epi64(A, iod, B);
    inv(X, Y, rootsAt(k.backward, k.N / 2 + 8 * b), c);
    // t = 2: [A0 A1 A4 A5 B0 B1 B4 B5] against [A2 A3 A6 A7 B2 B3 B6 B7].
    __m512i X2 = _mm512_unpacklo_epi64(X, Y);
    __m512i Y2 = _mm512_unpackhi_epi64(X, Y);
    inv(X2, Y2, rootsAt(k.backward2, 8 * b), c);
    // t = 4: [A0..A3 B0..B3] against [A4..A7 B4..B7].
    __m512i X3 = _mm512_permutex2var_epi64(X2, i2lo, Y2);
    __m512i Y3 = _mm512_permutex2var_epi64(X2, i2hi, Y2);
    inv(X3, Y3, rootsAt(k.backward4, 8 * b), c);
    store(dst + 16 * b, _mm512_shuffle_i64x2(X3, Y3, 0x44));
    store(dst + 16 * b + 8, _mm512_shuffle_i64x2(X3, Y3, 0xEE));
  }
}

void backwardAll(const nttAvx512x64Tables& k, const uint64_t* p1, uint64_t* p2) {
  const consts8 c = makeConsts(k.Q);
  backwardFirst3(p1, p2, k, c);
  backwardPasses<lanes8>(p2, k.N, 8, k, c);
}

}  // namespace

bool nttAvx512x64Forward(const nttAvx512x64Tables& k, const uint64_t* p1, uint64_t* p2,
                         bool reduce) {
  if (detail::maxWord64x8(p1, k.N) >= 4 * k.Q) return false;
  if (reduce) {
    forwardAll<true>(k, p1, p2);
  } else {
    forwardAll<false>(k, p1, p2);
  }
  return true;
}

bool nttAvx512x64Backward(const nttAvx512x64Tables& k, const uint64_t* p1, uint64_t* p2) {
  if (detail::maxWord64x8(p1, k.N) >= 2 * k.Q) return false;
  backwardAll(k, p1, p2);
  return true;
}

}  // namespace lattice::ring
