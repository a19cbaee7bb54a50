// AVX2 kernels of Forward and Backward of the standard transform for moduli in
// [2^30, 2^61), 16 <= N <= 2^20, four 64-bit words per vector. AVX2 has no 64 x 64-bit
// multiplication: every product is built from 32-bit ones (avx2_words.h).
//
// Forward and Backward need only the residues of their reduced outputs, so they take the
// Shoup product with the plain root w and s = floor(w * 2^64 / Q): V * w - e * Q for any
// 64-bit V, with e = hi(V * s) estimated from three 32-bit products and at most 2 below
// it, so in [0, 4Q) and exact as a 64-bit word. Forward corrects U >= 4Q at every stage,
// which keeps every word below 8Q <= 2^64 (Q < 2^61), and reduces at the end; Backward
// keeps its words below 4Q and folds NInv into its last stage.
//
// ForwardLazy has no kernel here: its words are those of the scalar kernels' Montgomery
// products, which take ten 32-bit multiplications on four lanes (two exact high halves
// and a low one) against three multiplications per word of the scalar loop, and measured
// no faster than it (5.9 against 5.6 us at N = 1024 on AVX-512 hardware capped to AVX2).
//
// Every conditional subtraction x - y if x >= y has |x - y| < 4Q <= 2^63, so the sign of
// the wrapped difference decides it (subIfGE).
//
// Stages with half-size t >= 8 run two at a time per pass over the row where they can
// (radix 4, four vectors in registers; ntt_stages64.h), one otherwise; the stages t = 2
// and 1 (forward) or 1 and 2 (backward) run in registers on 8-word blocks, with their
// roots laid out per lane in advance.
#include "lattice/ring/ntt_avx2_64.h"

#include <immintrin.h>

#include <array>
#include <bit>

#include "lattice/ring/avx2_words.h"
#include "lattice/ring/cpu_features.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/ntt_kernels.h"

#include "lattice/ring/ntt_stages64.h"

#define LATTICE_AVX2_INLINE __attribute__((always_inline)) inline

namespace lattice::ring {

namespace {

uint64_t swapHalves(uint64_t x) { return x << 32 | x >> 32; }

// The four words of a root: the plain root w, w with its halves swapped,
// s = floor(w * 2^64 / Q) and s >> 32.
std::array<uint64_t, 4> shoupWords(uint64_t plain, uint64_t q) {
  const uint64_t s = static_cast<uint64_t>((static_cast<unsigned __int128>(plain) << 64) / q);
  return {plain, swapHalves(plain), s, s >> 32};
}

// Roots by table index, four words each (broadcast by the stages with t >= 4), or four
// roots per group of lanes, each word of the four lanes together (the lane layouts).
struct rootTable64x4 {
  nttAlignedVector words;
  void push(const std::array<uint64_t, 4>& r) { words.insert(words.end(), r.begin(), r.end()); }
  void pushLanes(const std::array<std::array<uint64_t, 4>, 4>& lanes) {
    for (int w = 0; w < 4; ++w) {
      for (int l = 0; l < 4; ++l) words.push_back(lanes[l][w]);
    }
  }
};

}  // namespace

struct nttAvx2x64Tables {
  int N = 0;
  uint64_t Q = 0;
  // The plain forward and backward roots by table index.
  rootTable64x4 forward, backward;
  // Lane layouts, four words per 8-word block: forward t = 2 and t = 1, backward t = 1
  // (in the lane order of the unpacked words) and t = 2.
  rootTable64x4 forward2, forward1, backward1, backward2;
  // The last backward stage: plain NInv and w_1 * NInv.
  rootTable64x4 last;
};

std::shared_ptr<const nttAvx2x64Tables> newNTTAvx2x64Tables(const NTTTable& table, int N, uint64_t q,
                                                            uint64_t mredconstant) {
  if (!nttAvx2x64Supported() || q < nttSmallModulusBound || q >= (uint64_t{1} << 61) || N < 16 ||
      N > (1 << 20) || table.RootsForward.size() < static_cast<size_t>(N) ||
      table.RootsBackward.size() < static_cast<size_t>(N)) {
    return nullptr;
  }
  auto k = std::make_shared<nttAvx2x64Tables>();
  k->N = N;
  k->Q = q;
  auto forward = [&](int i) { return shoupWords(IMForm(table.RootsForward[i], q, mredconstant), q); };
  auto backward = [&](int i) { return shoupWords(IMForm(table.RootsBackward[i], q, mredconstant), q); };
  for (int i = 0; i < N; ++i) {
    k->forward.push(forward(i));
    k->backward.push(backward(i));
  }
  const int m2 = N / 4;  // groups of the stage t = 2: two per 8-word block
  const int m1 = N / 2;  // groups of the stage t = 1: four per block
  // The backward stage t = 1 takes the even words as [A0 B0 A2 B2] of the block's halves
  // A and B: the pairs 0, 2, 1, 3 of the block.
  constexpr int kBackward1Pair[4] = {0, 2, 1, 3};
  for (int b = 0; b < N / 8; ++b) {
    std::array<std::array<uint64_t, 4>, 4> f2, f1, b1, b2;
    for (int l = 0; l < 4; ++l) {
      f2[l] = forward(m2 + 2 * b + l / 2);
      f1[l] = forward(m1 + 4 * b + l);
      b1[l] = backward(m1 + 4 * b + kBackward1Pair[l]);
      b2[l] = backward(m2 + 2 * b + l / 2);
    }
    k->forward2.pushLanes(f2);
    k->forward1.pushLanes(f1);
    k->backward1.pushLanes(b1);
    k->backward2.pushLanes(b2);
  }
  const uint64_t nInv = IMForm(table.NInv, q, mredconstant);
  const uint64_t w1 = IMForm(table.RootsBackward[1], q, mredconstant);
  k->last.push(shoupWords(nInv, q));
  k->last.push(shoupWords(static_cast<uint64_t>(static_cast<unsigned __int128>(w1) * nInv % q), q));
  return k;
}

namespace {

using detail::bcast4;
using detail::load4;
using detail::store4;

struct consts4 {
  __m256i q, qSwapped, q2, q4;
};

LATTICE_AVX2_INLINE consts4 makeConsts(uint64_t Q) {
  return {bcast4(Q), bcast4(swapHalves(Q)), bcast4(2 * Q), bcast4(4 * Q)};
}

// A root on four lanes: its four words (see shoupWords).
struct vroot {
  __m256i w, wSwapped, s, sh;
};

LATTICE_AVX2_INLINE vroot rootAt(const rootTable64x4& t, int i) {
  const uint64_t* w = t.words.data() + 4 * i;
  return {bcast4(w[0]), bcast4(w[1]), bcast4(w[2]), bcast4(w[3])};
}

LATTICE_AVX2_INLINE vroot lanesAt(const rootTable64x4& t, int group) {
  const uint64_t* w = t.words.data() + 16 * group;
  return {load4(w), load4(w + 4), load4(w + 8), load4(w + 12)};
}

// V * w mod Q in [0, 4Q): lo(V * w) - lo(e * Q) with hi(V * s) - 2 <= e <= hi(V * s). The
// low halves of the four cross products come from two 32-bit multiplications and are
// subtracted before they are summed.
LATTICE_AVX2_INLINE __m256i shoupLazy(__m256i V, const vroot& r, const consts4& c) {
  const __m256i e = detail::mulHiEst64x4(V, r.s, r.sh);
  const __m256i ll = _mm256_sub_epi64(_mm256_mul_epu32(V, r.w), _mm256_mul_epu32(e, c.q));
  const __m256i cross = _mm256_sub_epi32(_mm256_mullo_epi32(V, r.wSwapped), _mm256_mullo_epi32(e, c.qSwapped));
  return _mm256_add_epi64(ll, detail::crossSum4(cross));
}

// x - y if x >= y, else x, for |x - y| < 2^63: the sign of the difference picks.
LATTICE_AVX2_INLINE __m256i subIfGE(__m256i x, __m256i y) {
  const __m256i d = _mm256_sub_epi64(x, y);
  return _mm256_castpd_si256(
      _mm256_blendv_pd(_mm256_castsi256_pd(d), _mm256_castsi256_pd(x), _mm256_castsi256_pd(d)));
}

// Forward butterfly: U -= 4Q if U >= 4Q (kCorrect); V' = the Shoup product in [0, 4Q)
// and U + V', U + 4Q - V'.
template <bool kCorrect>
LATTICE_AVX2_INLINE void fwd(__m256i& U, __m256i& V, const vroot& r, const consts4& c) {
  if constexpr (kCorrect) U = subIfGE(U, c.q4);
  const __m256i v = shoupLazy(V, r, c);
  V = _mm256_sub_epi64(_mm256_add_epi64(U, c.q4), v);
  U = _mm256_add_epi64(U, v);
}

// Backward butterfly on words below 4Q: U + V minus 4Q if >= 4Q; (U + 4Q - V) * w in
// [0, 4Q).
LATTICE_AVX2_INLINE void inv(__m256i& U, __m256i& V, const vroot& r, const consts4& c) {
  const __m256i d = _mm256_sub_epi64(_mm256_add_epi64(U, c.q4), V);
  U = subIfGE(_mm256_add_epi64(U, V), c.q4);
  V = shoupLazy(d, r, c);
}

// [0, 4Q) -> [0, Q).
LATTICE_AVX2_INLINE __m256i reduce4(__m256i x, const consts4& c) { return subIfGE(subIfGE(x, c.q2), c.q); }

// The last backward butterfly: (U + V) * NInv and (U + 4Q - V) * w_1 * NInv, reduced.
LATTICE_AVX2_INLINE void invLast(__m256i& U, __m256i& V, const vroot& nInv, const vroot& w1, const consts4& c) {
  const __m256i d = _mm256_sub_epi64(_mm256_add_epi64(U, c.q4), V);
  U = reduce4(shoupLazy(_mm256_add_epi64(U, V), nInv, c), c);
  V = reduce4(shoupLazy(d, w1, c), c);
}

// The halves [A0 A1 B0 B1] and [A2 A3 B2 B3] of the blocks A and B, and back.
LATTICE_AVX2_INLINE __m256i lowHalves(__m256i a, __m256i b) { return _mm256_permute2x128_si256(a, b, 0x20); }
LATTICE_AVX2_INLINE __m256i highHalves(__m256i a, __m256i b) { return _mm256_permute2x128_si256(a, b, 0x31); }

// The lanes of the passes of ntt_stages64.h (the Shoup form only).
struct lanes4 {
  using vec = __m256i;
  using consts = consts4;
  static constexpr int kWidth = 4;
  LATTICE_AVX2_INLINE static vec load(const uint64_t* p) { return load4(p); }
  LATTICE_AVX2_INLINE static void store(uint64_t* p, vec v) { store4(p, v); }
  LATTICE_AVX2_INLINE static vroot rootAt(const rootTable64x4& t, int i) { return lattice::ring::rootAt(t, i); }
  template <bool kShoup, bool kCorrect>
  LATTICE_AVX2_INLINE static void fwd(vec& U, vec& V, const vroot& r, const consts4& c) {
    static_assert(kShoup);
    lattice::ring::fwd<kCorrect>(U, V, r, c);
  }
  LATTICE_AVX2_INLINE static void inv(vec& U, vec& V, const vroot& r, const consts4& c) {
    lattice::ring::inv(U, V, r, c);
  }
  LATTICE_AVX2_INLINE static void invLast(vec& U, vec& V, const vroot& nInv, const vroot& w1, const consts4& c) {
    lattice::ring::invLast(U, V, nInv, w1, c);
  }
};

// ---- forward ------------------------------------------------------------------------

// The stages t = 2 and 1 on every 8-word block, in place; the outputs reduced.
void forwardLast2(uint64_t* p, const nttAvx2x64Tables& k, const consts4& c) {
  for (int b = 0; b < k.N / 8; ++b) {
    const __m256i A = load4(p + 8 * b), B = load4(p + 8 * b + 4);
    // t = 2: [A0 A1 B0 B1] against [A2 A3 B2 B3].
    __m256i X = lowHalves(A, B), Y = highHalves(A, B);
    fwd<true>(X, Y, lanesAt(k.forward2, b), c);
    // t = 1: [A0 A2 B0 B2] against [A1 A3 B1 B3], roots in lane order.
    __m256i X1 = _mm256_unpacklo_epi64(X, Y), Y1 = _mm256_unpackhi_epi64(X, Y);
    fwd<true>(X1, Y1, lanesAt(k.forward1, b), c);
    X1 = reduce4(subIfGE(X1, c.q4), c);
    Y1 = reduce4(subIfGE(Y1, c.q4), c);
    const __m256i lo = _mm256_unpacklo_epi64(X1, Y1), hi = _mm256_unpackhi_epi64(X1, Y1);
    store4(p + 8 * b, lowHalves(lo, hi));
    store4(p + 8 * b + 4, highHalves(lo, hi));
  }
}

// Forward, correcting at every stage (words below 8Q) and reduced at the end: the stages
// t = N/2 .. 4 over whole vectors, then t = 2 and 1 in registers.
void forwardAll(const nttAvx2x64Tables& k, const uint64_t* p1, uint64_t* p2) {
  const consts4 c = makeConsts(k.Q);
  forwardPasses<lanes4, true>(p1, p2, k.N, 4, k.forward, c);
  forwardLast2(p2, k, c);
}

// ---- backward -----------------------------------------------------------------------

// The stages t = 1 and 2 on every 8-word block, src -> dst (memory order in and out).
void backwardFirst2(const uint64_t* src, uint64_t* dst, const nttAvx2x64Tables& k, const consts4& c) {
  for (int b = 0; b < k.N / 8; ++b) {
    const __m256i A = load4(src + 8 * b), B = load4(src + 8 * b + 4);
    // t = 1: the even words [A0 B0 A2 B2] against the odd ones [A1 B1 A3 B3].
    __m256i X = _mm256_unpacklo_epi64(A, B), Y = _mm256_unpackhi_epi64(A, B);
    inv(X, Y, lanesAt(k.backward1, b), c);
    // t = 2: [A0 A1 B0 B1] against [A2 A3 B2 B3].
    const __m256i A1 = _mm256_unpacklo_epi64(X, Y), B1 = _mm256_unpackhi_epi64(X, Y);
    __m256i X2 = lowHalves(A1, B1), Y2 = highHalves(A1, B1);
    inv(X2, Y2, lanesAt(k.backward2, b), c);
    store4(dst + 8 * b, lowHalves(X2, Y2));
    store4(dst + 8 * b + 4, highHalves(X2, Y2));
  }
}

void backwardAll(const nttAvx2x64Tables& k, const uint64_t* p1, uint64_t* p2) {
  const consts4 c = makeConsts(k.Q);
  backwardFirst2(p1, p2, k, c);
  backwardPasses<lanes4>(p2, k.N, 4, k, c);
}

}  // namespace

bool nttAvx2x64Forward(const nttAvx2x64Tables& k, const uint64_t* p1, uint64_t* p2) {
  if (detail::anyAtLeast64x4(p1, k.N, 4 * k.Q)) return false;
  forwardAll(k, p1, p2);
  return true;
}

bool nttAvx2x64Backward(const nttAvx2x64Tables& k, const uint64_t* p1, uint64_t* p2) {
  if (detail::anyAtLeast64x4(p1, k.N, 2 * k.Q)) return false;
  backwardAll(k, p1, p2);
  return true;
}

}  // namespace lattice::ring
