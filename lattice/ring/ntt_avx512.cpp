// AVX-512 IFMA kernels of the standard transform (Q < 2^30, 16 <= N <= 2^20).
//
// Products with a root use a 52-bit Shoup multiplication (see shoupLazy): V * v mod Q in
// [0, 2Q), or reduced to [0, Q) by one more subtraction.
//
// ForwardLazy must give the scalar kernels' lazy words. Their small-modulus butterfly
// computes MRedLazy(V, W) = Q - hi(lo(V * W') * Q), the unique value in (0, Q] congruent to
// V * w (w = W * 2^-64, the plain root); here it is Q - z with z = (-V * w) mod Q from the
// reduced Shoup product by the negated root Q - w, and the outputs U + Q - z, U + Q + z
// follow the correction schedule word for word. Inputs below 4Q keep every V below 8Q.
//
// Forward and Backward (and BackwardLazy, reduced from N = 16 on) need only the residues
// of their reduced outputs: they skip the corrections and the exact reductions, let the
// words grow within bounds, and reduce once at the end (see forwardAll, inv).
//
// Stages run two or three at a time per pass over the row (radix 4 and 8 butterfly
// groups in registers); the four stages of half-size 8, 4, 2 and 1 run in registers on
// blocks of 32 words, the last three with root vectors laid out per lane in advance.
#include "lattice/ring/ntt_avx512.h"

#include <immintrin.h>

#include <bit>
#include <vector>

#include "lattice/ring/avx512_words.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/cpu_features.h"
#include "lattice/ring/ntt_kernels.h"

#define LATTICE_AVX512_INLINE __attribute__((always_inline)) inline

namespace lattice::ring {

namespace {

uint64_t shoupQuotient(uint64_t v, uint64_t q) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(v) << 52) / q);
}

// Multipliers v for the Shoup product, held as v + Q with floor(v * 2^52 / Q) (see shoup).
struct shoupTable {
  nttAlignedVector w;
  nttAlignedVector s;
  void push(uint64_t v, uint64_t q) {
    w.push_back(v + q);
    s.push_back(shoupQuotient(v, q));
  }
};

}  // namespace

struct nttAvx512Tables {
  int N = 0;
  uint64_t Q = 0;
  // Plain roots by table index (entries 1 .. N-1), negated for the forward transform,
  // broadcast by the stages with t >= 8; the stage with t = 1 takes eight consecutive
  // entries per block.
  shoupTable forward, backward;
  // Lane layouts of the stages with t = 4 and t = 2, eight words per 16-word block.
  shoupTable forward4, forward2, backward4, backward2;
  // The last backward stage multiplies by NInv: plain NInv and w_1 * NInv, not negated,
  // held like the table entries.
  uint64_t nInv = 0, nInvS = 0, w1nInv = 0, w1nInvS = 0;
  // The multiplier 1, for the reduction at the end of Forward.
  uint64_t oneQ = 0, oneS = 0;
};

std::shared_ptr<const nttAvx512Tables> newNTTAvx512Tables(const NTTTable& table, int N,
                                                          uint64_t q, uint64_t mredconstant) {
  // The backward words grow to 2^(log2 N + 1) * Q, which must stay below 2^52.
  if (!nttAvx512Supported() || q >= nttSmallModulusBound || N < 16 ||
      N > (1 << 20) ||
      table.RootsForward.size() < static_cast<size_t>(N) ||
      table.RootsBackward.size() < static_cast<size_t>(N)) {
    return nullptr;
  }
  auto k = std::make_shared<nttAvx512Tables>();
  k->N = N;
  k->Q = q;
  auto negated = [&](uint64_t root) {
    const uint64_t w = IMForm(root, q, mredconstant);
    return w == 0 ? 0 : q - w;
  };
  k->forward.push(0, q);
  k->backward.push(0, q);
  auto plain = [&](uint64_t root) { return IMForm(root, q, mredconstant); };
  for (int i = 1; i < N; ++i) {
    k->forward.push(negated(table.RootsForward[i]), q);
    k->backward.push(plain(table.RootsBackward[i]), q);
  }
  const int m4 = N / 8;  // groups of the stage t = 4: two per 16-word block
  const int m2 = N / 4;  // groups of the stage t = 2: four per block
  for (int b = 0; b < N / 16; ++b) {
    for (int l = 0; l < 8; ++l) {
      k->forward4.push(negated(table.RootsForward[m4 + 2 * b + l / 4]), q);
      k->forward2.push(negated(table.RootsForward[m2 + 4 * b + l / 2]), q);
      k->backward4.push(plain(table.RootsBackward[m4 + 2 * b + l / 4]), q);
      k->backward2.push(plain(table.RootsBackward[m2 + 4 * b + l / 2]), q);
    }
  }
  const uint64_t nInv = IMForm(table.NInv, q, mredconstant);
  const uint64_t w1 = IMForm(table.RootsBackward[1], q, mredconstant);
  const uint64_t w1nInv = static_cast<uint64_t>(static_cast<unsigned __int128>(w1) * nInv % q);
  k->nInv = nInv + q;
  k->nInvS = shoupQuotient(nInv, q);
  k->w1nInv = w1nInv + q;
  k->w1nInvS = shoupQuotient(w1nInv, q);
  k->oneQ = 1 + q;
  k->oneS = shoupQuotient(1, q);
  return k;
}

namespace {

struct consts {
  __m512i q, q2, q4;
  uint64_t Q;
};

LATTICE_AVX512_INLINE consts makeConsts(uint64_t Q) {
  return {_mm512_set1_epi64(static_cast<int64_t>(Q)),
          _mm512_set1_epi64(static_cast<int64_t>(2 * Q)),
          _mm512_set1_epi64(static_cast<int64_t>(4 * Q)), Q};
}

// x - y if x >= y, else x (unsigned words: the wrapped difference is the larger one).
LATTICE_AVX512_INLINE __m512i subIfGE(__m512i x, __m512i y) {
  return _mm512_min_epu64(x, _mm512_sub_epi64(x, y));
}

// V * v mod Q in [0, 2Q) for V < 2^52, given wq = v + Q (v below Q) and
// s = floor(v * 2^52 / Q). With est = floor(V * s / 2^52), V * v - est * Q lies in [0, 2Q);
// it is computed as V * (v + Q) - (V + est) * Q, so that V itself is the accumulator of
// the high product (a constant accumulator would cost a register copy per product).
LATTICE_AVX512_INLINE __m512i shoupLazy(__m512i V, __m512i wq, __m512i s, const consts& c) {
  const __m512i t = _mm512_mullo_epi64(V, wq);
  const __m512i e = _mm512_madd52hi_epu64(V, V, s);  // V + est
  return _mm512_sub_epi64(t, _mm512_mullo_epi64(e, c.q));
}

// The same, reduced to [0, Q).
LATTICE_AVX512_INLINE __m512i shoup(__m512i V, __m512i wq, __m512i s, const consts& c) {
  return subIfGE(shoupLazy(V, wq, s, c), c.q);
}

// Forward butterfly on 8 lanes, n and s the negated roots. The words are held with an
// offset that pays for the constant of U + Q - z and U + Q + z: a stage with offset o
// holds x + o*u for x, and its outputs have offset o - 1.
//  - kExact (ForwardLazy), u = Q: z = (-V * w) mod Q exactly, so that the held words are
//    the lazy words of the scalar kernels; the correction U >= 4Q reads
//    U + o*Q >= thr = (4 + o)*Q.
//  - otherwise (Forward, only the residues matter), u = 2Q: z in [0, 2Q) and no
//    correction; the outputs are U + 2Q - z and U + 2Q + z.
template <bool kExact, bool kCorrect>
LATTICE_AVX512_INLINE void fwd(__m512i& U, __m512i& V, __m512i n, __m512i s, __m512i thr,
                               const consts& c) {
  if constexpr (kExact && kCorrect) {
    U = _mm512_mask_sub_epi64(U, _mm512_cmpge_epu64_mask(U, thr), U, c.q4);
  }
  const __m512i z = kExact ? shoup(V, n, s, c) : shoupLazy(V, n, s, c);
  V = _mm512_add_epi64(U, z);
  U = _mm512_sub_epi64(U, z);
}

// The offset unit u of the held words.
template <bool kExact>
LATTICE_AVX512_INLINE uint64_t offsetUnit(uint64_t Q) {
  return kExact ? Q : 2 * Q;
}

// (4 + o) * Q, the correction threshold of a stage with offset o.
LATTICE_AVX512_INLINE __m512i threshold(int o, uint64_t Q) {
  return _mm512_set1_epi64(static_cast<int64_t>(static_cast<uint64_t>(4 + o) * Q));
}

// Backward butterflies: only the residues matter (Backward and, from N = 16 on,
// BackwardLazy are reduced), so the words are not corrected: a stage with half-size 2^j
// takes words below B = 2^(j+1) * Q (inputs below 2Q), returns U + V < 2B and
// (U + B - V) * w mod Q in [0, 2Q) with the plain root w, and the last stage reduces.
// The words stay below 2^(log2 N + 1) * Q < 2^52.
LATTICE_AVX512_INLINE void inv(__m512i& U, __m512i& V, __m512i w, __m512i s, __m512i B,
                               const consts& c) {
  const __m512i d = _mm512_sub_epi64(_mm512_add_epi64(U, B), V);
  U = _mm512_add_epi64(U, V);
  V = shoupLazy(d, w, s, c);
}

// The last backward butterfly with the factor NInv: reduced outputs.
LATTICE_AVX512_INLINE void invLast(__m512i& U, __m512i& V, __m512i B, const nttAvx512Tables& k,
                                   const consts& c) {
  const __m512i d = _mm512_sub_epi64(_mm512_add_epi64(U, B), V);
  const __m512i x = _mm512_add_epi64(U, V);
  U = shoup(x, _mm512_set1_epi64(static_cast<int64_t>(k.nInv)),
            _mm512_set1_epi64(static_cast<int64_t>(k.nInvS)), c);
  V = shoup(d, _mm512_set1_epi64(static_cast<int64_t>(k.w1nInv)),
            _mm512_set1_epi64(static_cast<int64_t>(k.w1nInvS)), c);
}

LATTICE_AVX512_INLINE __m512i load(const uint64_t* p) { return _mm512_loadu_si512(p); }
LATTICE_AVX512_INLINE void store(uint64_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
LATTICE_AVX512_INLINE __m512i bcast(uint64_t x) { return _mm512_set1_epi64(static_cast<int64_t>(x)); }

// Whether the forward stage with m groups corrects (unrolled schedule, before the last).
inline bool corrects(int m) { return m > 1 && std::countr_zero(unsigned(m)) % 2 == 0; }

// ---- forward ------------------------------------------------------------------------

// One forward stage with t >= 8 and offset o: m groups, src -> dst. kFirst: the inputs
// get their offset here.
template <bool kExact, bool kC, bool kFirst>
void forwardRadix2(const uint64_t* src, uint64_t* dst, int m, int t, int o,
                   const shoupTable& tab, const consts& c) {
  const __m512i thr = threshold(o, c.Q);
  const __m512i add = bcast(static_cast<uint64_t>(o) * offsetUnit<kExact>(c.Q));
  for (int j = 0; j < m; ++j) {
    const __m512i n = bcast(tab.w[m + j]), s = bcast(tab.s[m + j]);
    const uint64_t* x = src + 2 * t * j;
    uint64_t* y = dst + 2 * t * j;
    for (int k = 0; k < t; k += 8) {
      __m512i U = load(x + k);
      __m512i V = load(x + k + t);
      if constexpr (kFirst) {
        U = _mm512_add_epi64(U, add);
        V = _mm512_add_epi64(V, add);
      }
      fwd<kExact, kC>(U, V, n, s, thr, c);
      store(y + k, U);
      store(y + k + t, V);
    }
  }
}

// Stages (m, t) and (2m, t/2) in one pass, t >= 16, offsets o and o - 1.
template <bool kExact, bool kC1, bool kC2, bool kFirst>
void forwardRadix4(const uint64_t* src, uint64_t* dst, int m, int t, int o,
                   const shoupTable& tab, const consts& c) {
  const int h = t / 2;
  const __m512i thr1 = threshold(o, c.Q), thr2 = threshold(o - 1, c.Q);
  const __m512i add = bcast(static_cast<uint64_t>(o) * offsetUnit<kExact>(c.Q));
  for (int j = 0; j < m; ++j) {
    const __m512i n = bcast(tab.w[m + j]), s = bcast(tab.s[m + j]);
    const __m512i n0 = bcast(tab.w[2 * m + 2 * j]), s0 = bcast(tab.s[2 * m + 2 * j]);
    const __m512i n1 = bcast(tab.w[2 * m + 2 * j + 1]), s1 = bcast(tab.s[2 * m + 2 * j + 1]);
    const uint64_t* x = src + 2 * t * j;
    uint64_t* y = dst + 2 * t * j;
    for (int k = 0; k < h; k += 8) {
      __m512i a0 = load(x + k), a1 = load(x + k + h);
      __m512i a2 = load(x + k + t), a3 = load(x + k + t + h);
      if constexpr (kFirst) {
        a0 = _mm512_add_epi64(a0, add);
        a1 = _mm512_add_epi64(a1, add);
        a2 = _mm512_add_epi64(a2, add);
        a3 = _mm512_add_epi64(a3, add);
      }
      fwd<kExact, kC1>(a0, a2, n, s, thr1, c);
      fwd<kExact, kC1>(a1, a3, n, s, thr1, c);
      fwd<kExact, kC2>(a0, a1, n0, s0, thr2, c);
      fwd<kExact, kC2>(a2, a3, n1, s1, thr2, c);
      store(y + k, a0);
      store(y + k + h, a1);
      store(y + k + t, a2);
      store(y + k + t + h, a3);
    }
  }
}

// Stages (m, t), (2m, t/2) and (4m, t/4) in one pass, t >= 32, offsets o, o - 1, o - 2.
template <bool kExact, bool kC1, bool kC2, bool kC3, bool kFirst>
void forwardRadix8(const uint64_t* src, uint64_t* dst, int m, int t, int o,
                   const shoupTable& tab, const consts& c) {
  const int q4 = t / 4;
  const __m512i thr1 = threshold(o, c.Q), thr2 = threshold(o - 1, c.Q);
  const __m512i thr3 = threshold(o - 2, c.Q);
  const __m512i add = bcast(static_cast<uint64_t>(o) * offsetUnit<kExact>(c.Q));
  const uint64_t* w = tab.w.data();
  const uint64_t* sh = tab.s.data();
  for (int j = 0; j < m; ++j) {
    const uint64_t* x = src + 2 * t * j;
    uint64_t* y = dst + 2 * t * j;
    const int r1 = m + j, r2 = 2 * m + 2 * j, r3 = 4 * m + 4 * j;
    for (int k = 0; k < q4; k += 8) {
      __m512i a[8];
      for (int i = 0; i < 8; ++i) {
        a[i] = load(x + k + i * q4);
        if constexpr (kFirst) a[i] = _mm512_add_epi64(a[i], add);
      }
      {
        const __m512i n = bcast(w[r1]), s = bcast(sh[r1]);
        for (int i = 0; i < 4; ++i) fwd<kExact, kC1>(a[i], a[i + 4], n, s, thr1, c);
      }
      for (int g = 0; g < 2; ++g) {
        const __m512i n = bcast(w[r2 + g]), s = bcast(sh[r2 + g]);
        fwd<kExact, kC2>(a[4 * g], a[4 * g + 2], n, s, thr2, c);
        fwd<kExact, kC2>(a[4 * g + 1], a[4 * g + 3], n, s, thr2, c);
      }
      for (int g = 0; g < 4; ++g) {
        fwd<kExact, kC3>(a[2 * g], a[2 * g + 1], bcast(w[r3 + g]), bcast(sh[r3 + g]), thr3, c);
      }
      for (int i = 0; i < 8; ++i) store(y + k + i * q4, a[i]);
    }
  }
}

// The stages t = 4, 2, 1 (offsets 3, 2, 1) on the 16-word block b held in A, B, in memory
// order on entry and on exit. Without kExact the words leave reduced to [0, Q).
template <bool kExact, bool kC4, bool kC2>
LATTICE_AVX512_INLINE void forwardLast3(__m512i& A, __m512i& B, int b, const nttAvx512Tables& k,
                                        const consts& c) {
  const uint64_t* n1 = k.forward.w.data() + k.N / 2 + 8 * b;
  const uint64_t* s1 = k.forward.s.data() + k.N / 2 + 8 * b;
  // t = 4: [A0..A3 B0..B3] against [A4..A7 B4..B7].
  __m512i X = _mm512_shuffle_i64x2(A, B, 0x44);
  __m512i Y = _mm512_shuffle_i64x2(A, B, 0xEE);
  fwd<kExact, kC4>(X, Y, load(k.forward4.w.data() + 8 * b), load(k.forward4.s.data() + 8 * b),
                   threshold(3, k.Q), c);
  // t = 2: [A0 A1 A4 A5 B0 B1 B4 B5] against [A2 A3 A6 A7 B2 B3 B6 B7].
  __m512i X2 = _mm512_permutex2var_epi64(X, _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13), Y);
  __m512i Y2 = _mm512_permutex2var_epi64(X, _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15), Y);
  fwd<kExact, kC2>(X2, Y2, load(k.forward2.w.data() + 8 * b), load(k.forward2.s.data() + 8 * b),
                   threshold(2, k.Q), c);
  // t = 1: even words against odd words, roots in lane order.
  __m512i X3 = _mm512_unpacklo_epi64(X2, Y2);
  __m512i Y3 = _mm512_unpackhi_epi64(X2, Y2);
  if constexpr (kExact) {
    // The last stage corrects.
    fwd<true, true>(X3, Y3, load(n1), load(s1), threshold(1, k.Q), c);
  } else {
    // U mod Q, then the butterfly modulo Q.
    const __m512i u = shoup(X3, bcast(k.oneQ), bcast(k.oneS), c);
    const __m512i z = shoup(Y3, load(n1), load(s1), c);
    const __m512i d = _mm512_sub_epi64(u, z);
    X3 = _mm512_min_epu64(d, _mm512_add_epi64(d, c.q));
    Y3 = subIfGE(_mm512_add_epi64(u, z), c.q);
  }
  A = _mm512_permutex2var_epi64(X3, _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11), Y3);
  B = _mm512_permutex2var_epi64(X3, _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15), Y3);
}

// N = 16: stage t = 4, 2, 1 of the one block, in place (t = 2, m = 4, corrects).
template <bool kExact>
void forwardTail16(uint64_t* p, const nttAvx512Tables& k, const consts& c) {
  __m512i A = load(p), B = load(p + 8);
  forwardLast3<kExact, false, true>(A, B, 0, k, c);
  store(p, A);
  store(p + 8, B);
}

// N >= 32: the stages t = 8, 4, 2, 1 (offsets 4 .. 1) on 32-word blocks, src -> dst.
template <bool kExact, bool kC8, bool kC4, bool kC2>
void forwardTail(const uint64_t* src, uint64_t* dst, const nttAvx512Tables& k,
                 const consts& c) {
  const int m8 = k.N / 16;
  const __m512i thr = threshold(4, k.Q);
  for (int b = 0; b < k.N / 32; ++b) {
    __m512i A = load(src + 32 * b), B = load(src + 32 * b + 8);
    __m512i C = load(src + 32 * b + 16), D = load(src + 32 * b + 24);
    fwd<kExact, kC8>(A, B, bcast(k.forward.w[m8 + 2 * b]), bcast(k.forward.s[m8 + 2 * b]), thr, c);
    fwd<kExact, kC8>(C, D, bcast(k.forward.w[m8 + 2 * b + 1]), bcast(k.forward.s[m8 + 2 * b + 1]),
                     thr, c);
    forwardLast3<kExact, kC4, kC2>(A, B, 2 * b, k, c);
    forwardLast3<kExact, kC4, kC2>(C, D, 2 * b + 1, k, c);
    store(dst + 32 * b, A);
    store(dst + 32 * b + 8, B);
    store(dst + 32 * b + 16, C);
    store(dst + 32 * b + 24, D);
  }
}

// kExact: ForwardLazy, following the correction schedule word for word. Otherwise
// Forward, which needs only the residues: no corrections, and the words, growing by less
// than 2Q per stage, stay below (4 + 4 log2 N) * Q < 2^52; the last stage reduces.
template <bool kExact>
void forwardAll(const nttAvx512Tables& k, const uint64_t* p1, uint64_t* p2) {
  const consts c = makeConsts(k.Q);
  const int N = k.N;
  const shoupTable& tab = k.forward;
  const int logN = std::countr_zero(unsigned(N));
  if (N == 16) {
    forwardRadix2<kExact, false, true>(p1, p2, 1, 8, 4, tab, c);
    forwardTail16<kExact>(p2, k, c);
    return;
  }
  // Stages t = N/2 .. 16 three at a time, the one or two left over first; then the tail.
  // The stage with m groups has offset logN - log2 m.
  int m = 1;
  int t = N / 2;
  const uint64_t* src = p1;
  const int count = logN - 4;
  if (count % 3 == 1) {
    forwardRadix2<kExact, false, true>(src, p2, m, t, logN, tab, c);
    src = p2;
    m = 2;
    t >>= 1;
  } else if (count % 3 == 2) {
    forwardRadix4<kExact, false, false, true>(src, p2, m, t, logN, tab, c);
    src = p2;
    m = 4;
    t >>= 2;
  }
  // Three consecutive stages correct as (yes, no, yes) or (no, yes, no); the very first
  // (m = 1) never does.
  for (; t >= 32; m <<= 3, t >>= 3) {
    const int o = logN - std::countr_zero(unsigned(m));
    if (m == 1) {
      forwardRadix8<kExact, false, false, true, true>(src, p2, m, t, o, tab, c);
    } else if (corrects(m)) {
      forwardRadix8<kExact, true, false, true, false>(src, p2, m, t, o, tab, c);
    } else {
      forwardRadix8<kExact, false, true, false, false>(src, p2, m, t, o, tab, c);
    }
    src = p2;
  }
  // m is now N/16, the stage t = 8 (m >= 2).
  if (corrects(m)) {
    forwardTail<kExact, true, false, true>(src, p2, k, c);
  } else {
    forwardTail<kExact, false, true, false>(src, p2, k, c);
  }
}

// ---- backward -----------------------------------------------------------------------

// The bound B = 2^(j+1) * Q of the words entering the stage with half-size t = 2^j.
LATTICE_AVX512_INLINE __m512i wordBound(int t, uint64_t Q) {
  return _mm512_set1_epi64(static_cast<int64_t>(2 * static_cast<uint64_t>(t) * Q));
}

// The stages t = 1, 2, 4 on the 16-word block b held in A, B (memory order in and out).
LATTICE_AVX512_INLINE void backwardFirst3(__m512i& A, __m512i& B, int b, const nttAvx512Tables& k,
                                          const consts& c) {
  const uint64_t* n1 = k.backward.w.data() + k.N / 2 + 8 * b;
  const uint64_t* s1 = k.backward.s.data() + k.N / 2 + 8 * b;
  // t = 1: even words against odd words.
  __m512i X = _mm512_permutex2var_epi64(A, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), B);
  __m512i Y = _mm512_permutex2var_epi64(A, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), B);
  inv(X, Y, load(n1), load(s1), wordBound(1, k.Q), c);
  // t = 2: [A0 A1 A4 A5 B0 B1 B4 B5] against [A2 A3 A6 A7 B2 B3 B6 B7].
  __m512i X2 = _mm512_unpacklo_epi64(X, Y);
  __m512i Y2 = _mm512_unpackhi_epi64(X, Y);
  inv(X2, Y2, load(k.backward2.w.data() + 8 * b), load(k.backward2.s.data() + 8 * b),
      wordBound(2, k.Q), c);
  // t = 4: [A0..A3 B0..B3] against [A4..A7 B4..B7].
  __m512i X3 = _mm512_permutex2var_epi64(X2, _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13), Y2);
  __m512i Y3 = _mm512_permutex2var_epi64(X2, _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15), Y2);
  inv(X3, Y3, load(k.backward4.w.data() + 8 * b), load(k.backward4.s.data() + 8 * b),
      wordBound(4, k.Q), c);
  A = _mm512_shuffle_i64x2(X3, Y3, 0x44);
  B = _mm512_shuffle_i64x2(X3, Y3, 0xEE);
}

// N = 16: all four stages of the one block, the last with NInv.
void backward16(const uint64_t* src, uint64_t* dst, const nttAvx512Tables& k,
                const consts& c) {
  __m512i A = load(src), B = load(src + 8);
  backwardFirst3(A, B, 0, k, c);
  invLast(A, B, wordBound(8, k.Q), k, c);
  store(dst, A);
  store(dst + 8, B);
}

// N >= 32: the stages t = 1, 2, 4, 8 on 32-word blocks, src -> dst.
void backwardHead(const uint64_t* src, uint64_t* dst, const nttAvx512Tables& k,
                  const consts& c) {
  const int m8 = k.N / 16;
  const __m512i b8 = wordBound(8, k.Q);
  for (int b = 0; b < k.N / 32; ++b) {
    __m512i A = load(src + 32 * b), B = load(src + 32 * b + 8);
    __m512i C = load(src + 32 * b + 16), D = load(src + 32 * b + 24);
    backwardFirst3(A, B, 2 * b, k, c);
    backwardFirst3(C, D, 2 * b + 1, k, c);
    inv(A, B, bcast(k.backward.w[m8 + 2 * b]), bcast(k.backward.s[m8 + 2 * b]), b8, c);
    inv(C, D, bcast(k.backward.w[m8 + 2 * b + 1]), bcast(k.backward.s[m8 + 2 * b + 1]), b8, c);
    store(dst + 32 * b, A);
    store(dst + 32 * b + 8, B);
    store(dst + 32 * b + 16, C);
    store(dst + 32 * b + 24, D);
  }
}

// One backward stage with t >= 16 (m groups); kLast: the stage t = N/2 with NInv.
template <bool kLast>
void backwardRadix2(uint64_t* p, int m, int t, const nttAvx512Tables& k,
                    const consts& c) {
  const shoupTable& tab = k.backward;
  const __m512i bound = wordBound(t, k.Q);
  for (int j = 0; j < m; ++j) {
    const __m512i n = bcast(tab.w[m + j]), s = bcast(tab.s[m + j]);
    uint64_t* x = p + 2 * t * j;
    for (int i = 0; i < t; i += 8) {
      __m512i U = load(x + i);
      __m512i V = load(x + i + t);
      if constexpr (kLast) {
        invLast(U, V, bound, k, c);
      } else {
        inv(U, V, n, s, bound, c);
      }
      store(x + i, U);
      store(x + i + t, V);
    }
  }
}

// Stages t (2m groups) and 2t (m groups) in one pass; kLast: the second is t = N/2.
template <bool kLast>
void backwardRadix4(uint64_t* p, int m, int t, const nttAvx512Tables& k,
                    const consts& c) {
  const shoupTable& tab = k.backward;
  const __m512i b1 = wordBound(t, k.Q), b2 = wordBound(2 * t, k.Q);
  for (int j = 0; j < m; ++j) {
    const __m512i n0 = bcast(tab.w[2 * m + 2 * j]), s0 = bcast(tab.s[2 * m + 2 * j]);
    const __m512i n1 = bcast(tab.w[2 * m + 2 * j + 1]), s1 = bcast(tab.s[2 * m + 2 * j + 1]);
    const __m512i n = bcast(tab.w[m + j]), s = bcast(tab.s[m + j]);
    uint64_t* x = p + 4 * t * j;
    for (int i = 0; i < t; i += 8) {
      __m512i a0 = load(x + i), a1 = load(x + i + t);
      __m512i a2 = load(x + i + 2 * t), a3 = load(x + i + 3 * t);
      inv(a0, a1, n0, s0, b1, c);
      inv(a2, a3, n1, s1, b1, c);
      if constexpr (kLast) {
        invLast(a0, a2, b2, k, c);
        invLast(a1, a3, b2, k, c);
      } else {
        inv(a0, a2, n, s, b2, c);
        inv(a1, a3, n, s, b2, c);
      }
      store(x + i, a0);
      store(x + i + t, a1);
      store(x + i + 2 * t, a2);
      store(x + i + 3 * t, a3);
    }
  }
}

// Stages t (4m groups), 2t (2m) and 4t (m) in one pass; kLast: the third is t = N/2.
template <bool kLast>
void backwardRadix8(uint64_t* p, int m, int t, const nttAvx512Tables& k,
                    const consts& c) {
  const uint64_t* w = k.backward.w.data();
  const uint64_t* sh = k.backward.s.data();
  const __m512i b1 = wordBound(t, k.Q), b2 = wordBound(2 * t, k.Q), b3 = wordBound(4 * t, k.Q);
  for (int j = 0; j < m; ++j) {
    uint64_t* x = p + 8 * t * j;
    const int r1 = 4 * m + 4 * j, r2 = 2 * m + 2 * j, r3 = m + j;
    for (int i = 0; i < t; i += 8) {
      __m512i a[8];
      for (int l = 0; l < 8; ++l) a[l] = load(x + i + l * t);
      for (int g = 0; g < 4; ++g) {
        inv(a[2 * g], a[2 * g + 1], bcast(w[r1 + g]), bcast(sh[r1 + g]), b1, c);
      }
      for (int g = 0; g < 2; ++g) {
        const __m512i n = bcast(w[r2 + g]), s = bcast(sh[r2 + g]);
        inv(a[4 * g], a[4 * g + 2], n, s, b2, c);
        inv(a[4 * g + 1], a[4 * g + 3], n, s, b2, c);
      }
      if constexpr (kLast) {
        for (int l = 0; l < 4; ++l) invLast(a[l], a[l + 4], b3, k, c);
      } else {
        const __m512i n = bcast(w[r3]), s = bcast(sh[r3]);
        for (int l = 0; l < 4; ++l) inv(a[l], a[l + 4], n, s, b3, c);
      }
      for (int l = 0; l < 8; ++l) store(x + i + l * t, a[l]);
    }
  }
}

void backwardAll(const nttAvx512Tables& k, const uint64_t* p1, uint64_t* p2) {
  const consts c = makeConsts(k.Q);
  const int N = k.N;
  if (N == 16) {
    backward16(p1, p2, k, c);
    return;
  }
  backwardHead(p1, p2, k, c);
  // Stages t = 16 .. N/2 three at a time, the one or two left over first; the last pass
  // ends with the factor NInv.
  const int count = std::countr_zero(unsigned(N)) - 4;
  int t = 16;
  if (count % 3 == 1) {
    if (count == 1) {
      backwardRadix2<true>(p2, 1, t, k, c);
      return;
    }
    backwardRadix2<false>(p2, N / (2 * t), t, k, c);
    t = 32;
  } else if (count % 3 == 2) {
    if (count == 2) {
      backwardRadix4<true>(p2, 1, t, k, c);
      return;
    }
    backwardRadix4<false>(p2, N / (4 * t), t, k, c);
    t = 64;
  }
  for (; 4 * t < N / 2; t <<= 3) backwardRadix8<false>(p2, N / (8 * t), t, k, c);
  backwardRadix8<true>(p2, 1, t, k, c);
}

}  // namespace

bool nttAvx512Forward(const nttAvx512Tables& k, const uint64_t* p1, uint64_t* p2,
                      bool reduce) {
  if (detail::maxWord64x8(p1, k.N) >= 4 * k.Q) return false;
  if (reduce) {
    forwardAll<false>(k, p1, p2);
  } else {
    forwardAll<true>(k, p1, p2);
  }
  return true;
}

bool nttAvx512Backward(const nttAvx512Tables& k, const uint64_t* p1, uint64_t* p2) {
  if (detail::maxWord64x8(p1, k.N) >= 2 * k.Q) return false;
  backwardAll(k, p1, p2);
  return true;
}

}  // namespace lattice::ring
