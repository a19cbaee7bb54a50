// AVX2 kernels of the standard transform (Q < 2^30, N >= 16), four words per vector.
//
// Products with a root are 32-bit Shoup multiplications (see shoupLazy): for V < 2^32 and
// a multiplier v < Q held with s = floor(v * 2^32 / Q), est = floor(V * s / 2^32) is at
// most one below floor(V * v / Q), so V * v - est * Q lies in [0, 2Q). Three
// _mm256_mul_epu32 per product, no 64-bit multiplication.
//
// ForwardLazy must give the scalar kernels' lazy words. Their butterfly adds
// V' = MRedLazy(V, W), the value in (0, Q] congruent to V * w (w the plain root); here
// V' = Q - z with z = (-V * w) mod Q, the reduced product with the negated root, so the
// outputs are U + Q - z and U + Q + z, under the same correction schedule. V' depends on V
// only modulo Q, so V may be reduced before the product.
//
// Word sizes: forward inputs below 4Q keep every word below 8Q. For Q < 2^29 that is below
// 2^32, and the conditional subtractions are 32-bit lane minima (subIfGE32). For
// 2^29 <= Q < 2^30 (kWide) U is corrected with 64-bit compares and V is brought below
// 4Q < 2^32 before each product.
//
// Forward needs only the residues: its butterflies take the lazy product (z in [0, 2Q),
// outputs U + 2Q - z and U + z, within the same bounds) and its last stage reduces.
// Backward keeps every word below 2Q (U + 2Q - V < 4Q feeds the product) and folds NInv
// into its last stage, as the scalar kernel does.
//
// Stages run two at a time per pass over the row; the four stages of half-size 8, 4, 2 and
// 1 run in registers on 16-word blocks, those of half-size 2 and 1 with root vectors laid
// out per lane in advance.
#include "lattice/ring/ntt_avx2.h"

#include <immintrin.h>

#include <bit>
#include <vector>

#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/cpu_features.h"
#include "lattice/ring/ntt_kernels.h"

#define LATTICE_AVX2_INLINE __attribute__((always_inline)) inline

namespace lattice::ring {

namespace {

// Multipliers v < Q with their quotients floor(v * 2^32 / Q).
struct shoup32Table {
  nttAlignedVector w, s;
  void push(uint64_t v, uint64_t q) {
    w.push_back(v);
    s.push_back((v << 32) / q);
  }
};

}  // namespace

struct nttAvx2Tables {
  int N = 0;
  uint64_t Q = 0;
  bool wide = false;  // Q >= 2^29: words may pass 2^32
  // Negated plain forward roots and plain backward roots by table index (entries
  // 1 .. N-1), broadcast by the stages with t >= 4; the forward stage t = 1 takes four
  // consecutive entries per 8-word block.
  shoup32Table forward, backward;
  // Lane layouts, four words per 8-word block: forward t = 2, backward t = 1 (in the lane
  // order of the unpacked words) and t = 2.
  shoup32Table forward2, backward1, backward2;
  // The last backward stage multiplies by NInv: plain NInv and w_1 * NInv, not negated.
  uint64_t nInv = 0, nInvS = 0, w1nInv = 0, w1nInvS = 0;
};

std::shared_ptr<const nttAvx2Tables> newNTTAvx2Tables(const NTTTable& table, int N, uint64_t q,
                                                      uint64_t mredconstant) {
  if (!nttAvx2Supported() || q >= nttSmallModulusBound || q < 3 || N < 16 ||
      table.RootsForward.size() < static_cast<size_t>(N) ||
      table.RootsBackward.size() < static_cast<size_t>(N)) {
    return nullptr;
  }
  auto k = std::make_shared<nttAvx2Tables>();
  k->N = N;
  k->Q = q;
  k->wide = q >= (uint64_t{1} << 29);
  auto plain = [&](uint64_t root) { return IMForm(root, q, mredconstant); };
  auto negated = [&](uint64_t root) {
    const uint64_t w = plain(root);
    return w == 0 ? 0 : q - w;
  };
  k->forward.push(0, q);
  k->backward.push(0, q);
  for (int i = 1; i < N; ++i) {
    k->forward.push(negated(table.RootsForward[i]), q);
    k->backward.push(plain(table.RootsBackward[i]), q);
  }
  constexpr int kUnpacked[4] = {0, 2, 1, 3};
  for (int b = 0; b < N / 8; ++b) {
    for (int l = 0; l < 4; ++l) {
      k->forward2.push(negated(table.RootsForward[N / 4 + 2 * b + l / 2]), q);
      k->backward2.push(plain(table.RootsBackward[N / 4 + 2 * b + l / 2]), q);
      k->backward1.push(plain(table.RootsBackward[N / 2 + 4 * b + kUnpacked[l]]), q);
    }
  }
  const uint64_t nInv = plain(table.NInv);
  const uint64_t w1nInv = plain(table.RootsBackward[1]) * nInv % q;
  k->nInv = nInv;
  k->nInvS = (nInv << 32) / q;
  k->w1nInv = w1nInv;
  k->w1nInvS = (w1nInv << 32) / q;
  return k;
}

namespace {

struct consts {
  __m256i q, q2, q4;
};

LATTICE_AVX2_INLINE __m256i bcast(uint64_t x) {
  return _mm256_set1_epi64x(static_cast<long long>(x));
}

LATTICE_AVX2_INLINE consts makeConsts(uint64_t Q) { return {bcast(Q), bcast(2 * Q), bcast(4 * Q)}; }

LATTICE_AVX2_INLINE __m256i load(const uint64_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

LATTICE_AVX2_INLINE void store(uint64_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// x - c if x >= c, else x, for x < 2^32 and c <= 2^32: when x < c the 64-bit difference
// has its high half set and its low half above x, so the 32-bit lane minimum keeps x.
LATTICE_AVX2_INLINE __m256i subIfGE32(__m256i x, __m256i c) {
  return _mm256_min_epu32(x, _mm256_sub_epi64(x, c));
}

// The same for x, c < 2^63.
LATTICE_AVX2_INLINE __m256i subIfGE64(__m256i x, __m256i c) {
  return _mm256_sub_epi64(x, _mm256_andnot_si256(_mm256_cmpgt_epi64(c, x), c));
}

template <bool kWide>
LATTICE_AVX2_INLINE __m256i subIfGE(__m256i x, __m256i c) {
  return kWide ? subIfGE64(x, c) : subIfGE32(x, c);
}

// V * v mod Q in [0, 2Q) for V < 2^32, v < Q and s = floor(v * 2^32 / Q).
LATTICE_AVX2_INLINE __m256i shoupLazy(__m256i V, __m256i v, __m256i s, const consts& c) {
  const __m256i est = _mm256_srli_epi64(_mm256_mul_epu32(V, s), 32);
  return _mm256_sub_epi64(_mm256_mul_epu32(V, v), _mm256_mul_epu32(est, c.q));
}

// The same, reduced to [0, Q).
LATTICE_AVX2_INLINE __m256i shoup(__m256i V, __m256i v, __m256i s, const consts& c) {
  return subIfGE32(shoupLazy(V, v, s, c), c.q);
}

// Forward butterfly on four lanes, n and s the negated root. kExact: the ForwardLazy
// words; otherwise only the residues, with the same bounds.
template <bool kExact, bool kWide, bool kCorrect>
LATTICE_AVX2_INLINE void fwd(__m256i& U, __m256i& V, __m256i n, __m256i s, const consts& c) {
  if constexpr (kCorrect) U = subIfGE<kWide>(U, c.q4);
  const __m256i v = kWide ? subIfGE64(V, c.q4) : V;
  if constexpr (kExact) {
    const __m256i z = shoup(v, n, s, c);
    const __m256i T = _mm256_add_epi64(U, c.q);
    U = _mm256_sub_epi64(T, z);
    V = _mm256_add_epi64(T, z);
  } else {
    const __m256i z = shoupLazy(v, n, s, c);
    V = _mm256_add_epi64(U, z);
    U = _mm256_sub_epi64(_mm256_add_epi64(U, c.q2), z);
  }
}

// The last forward butterfly of Forward: U mod Q from below 8Q, then the butterfly modulo
// Q on reduced values (u - z and u + z, z = (-V * w) mod Q).
template <bool kWide>
LATTICE_AVX2_INLINE void fwdReduced(__m256i& U, __m256i& V, __m256i n, __m256i s,
                                    const consts& c) {
  const __m256i u = subIfGE32(subIfGE32(subIfGE<kWide>(U, c.q4), c.q2), c.q);
  const __m256i v = kWide ? subIfGE64(V, c.q4) : V;
  const __m256i z = shoup(v, n, s, c);
  const __m256i d = _mm256_sub_epi64(u, z);
  // d + Q when u < z: then d has its high half set and d + Q is the smaller in both halves.
  U = _mm256_min_epu32(d, _mm256_add_epi64(d, c.q));
  V = subIfGE32(_mm256_add_epi64(u, z), c.q);
}

// Whether the forward stage with m groups corrects (unrolled schedule, before the last).
inline bool corrects(int m) { return m > 1 && std::countr_zero(unsigned(m)) % 2 == 0; }

// ---- forward ------------------------------------------------------------------------

// One forward stage with t >= 16: m groups, src -> dst.
template <bool kExact, bool kWide, bool kC>
void forwardRadix2(const uint64_t* src, uint64_t* dst, int m, int t,
                   const nttAvx2Tables& k, const consts& c) {
  for (int j = 0; j < m; ++j) {
    const __m256i n = bcast(k.forward.w[m + j]), s = bcast(k.forward.s[m + j]);
    const uint64_t* x = src + 2 * t * j;
    uint64_t* y = dst + 2 * t * j;
    for (int i = 0; i < t; i += 4) {
      __m256i U = load(x + i), V = load(x + i + t);
      fwd<kExact, kWide, kC>(U, V, n, s, c);
      store(y + i, U);
      store(y + i + t, V);
    }
  }
}

// Stages (m, t) and (2m, t/2) in one pass, t >= 32.
template <bool kExact, bool kWide, bool kC1, bool kC2>
void forwardRadix4(const uint64_t* src, uint64_t* dst, int m, int t,
                   const nttAvx2Tables& k, const consts& c) {
  const int h = t / 2;
  const uint64_t* w = k.forward.w.data();
  const uint64_t* sh = k.forward.s.data();
  for (int j = 0; j < m; ++j) {
    const __m256i n = bcast(w[m + j]), s = bcast(sh[m + j]);
    const __m256i n0 = bcast(w[2 * m + 2 * j]), s0 = bcast(sh[2 * m + 2 * j]);
    const __m256i n1 = bcast(w[2 * m + 2 * j + 1]), s1 = bcast(sh[2 * m + 2 * j + 1]);
    const uint64_t* x = src + 2 * t * j;
    uint64_t* y = dst + 2 * t * j;
    for (int i = 0; i < h; i += 4) {
      __m256i a0 = load(x + i), a1 = load(x + i + h);
      __m256i a2 = load(x + i + t), a3 = load(x + i + t + h);
      fwd<kExact, kWide, kC1>(a0, a2, n, s, c);
      fwd<kExact, kWide, kC1>(a1, a3, n, s, c);
      fwd<kExact, kWide, kC2>(a0, a1, n0, s0, c);
      fwd<kExact, kWide, kC2>(a2, a3, n1, s1, c);
      store(y + i, a0);
      store(y + i + h, a1);
      store(y + i + t, a2);
      store(y + i + t + h, a3);
    }
  }
}

// The stages t = 2 and t = 1 on the 8-word block b held in A, B, in memory order on entry
// and on exit. Without kExact the words leave reduced.
template <bool kExact, bool kWide, bool kC2>
LATTICE_AVX2_INLINE void forwardLast2(__m256i& A, __m256i& B, int b, const nttAvx2Tables& k,
                                      const consts& c) {
  // t = 2: [a0 a1 a4 a5] against [a2 a3 a6 a7].
  __m256i X = _mm256_permute2x128_si256(A, B, 0x20);
  __m256i Y = _mm256_permute2x128_si256(A, B, 0x31);
  fwd<kExact, kWide, kC2>(X, Y, load(k.forward2.w.data() + 4 * b),
                          load(k.forward2.s.data() + 4 * b), c);
  // t = 1: [a0 a2 a4 a6] against [a1 a3 a5 a7], roots in lane order; the last stage
  // corrects.
  __m256i X1 = _mm256_unpacklo_epi64(X, Y);
  __m256i Y1 = _mm256_unpackhi_epi64(X, Y);
  const __m256i n1 = load(k.forward.w.data() + k.N / 2 + 4 * b);
  const __m256i s1 = load(k.forward.s.data() + k.N / 2 + 4 * b);
  if constexpr (kExact) {
    fwd<true, kWide, true>(X1, Y1, n1, s1, c);
  } else {
    fwdReduced<kWide>(X1, Y1, n1, s1, c);
  }
  const __m256i lo = _mm256_unpacklo_epi64(X1, Y1);  // [a0 a1 a4 a5]
  const __m256i hi = _mm256_unpackhi_epi64(X1, Y1);  // [a2 a3 a6 a7]
  A = _mm256_permute2x128_si256(lo, hi, 0x20);
  B = _mm256_permute2x128_si256(lo, hi, 0x31);
}

// The stages t = 8, 4, 2, 1 on 16-word blocks, src -> dst.
template <bool kExact, bool kWide, bool kC8, bool kC4, bool kC2>
void forwardTail(const uint64_t* src, uint64_t* dst, const nttAvx2Tables& k,
                 const consts& c) {
  const int m8 = k.N / 16;
  const int m4 = k.N / 8;
  const uint64_t* w = k.forward.w.data();
  const uint64_t* sh = k.forward.s.data();
  for (int b = 0; b < k.N / 16; ++b) {
    const uint64_t* x = src + 16 * b;
    __m256i R0 = load(x), R1 = load(x + 4), R2 = load(x + 8), R3 = load(x + 12);
    const __m256i n = bcast(w[m8 + b]), s = bcast(sh[m8 + b]);
    fwd<kExact, kWide, kC8>(R0, R2, n, s, c);
    fwd<kExact, kWide, kC8>(R1, R3, n, s, c);
    fwd<kExact, kWide, kC4>(R0, R1, bcast(w[m4 + 2 * b]), bcast(sh[m4 + 2 * b]), c);
    fwd<kExact, kWide, kC4>(R2, R3, bcast(w[m4 + 2 * b + 1]), bcast(sh[m4 + 2 * b + 1]), c);
    forwardLast2<kExact, kWide, kC2>(R0, R1, 2 * b, k, c);
    forwardLast2<kExact, kWide, kC2>(R2, R3, 2 * b + 1, k, c);
    uint64_t* y = dst + 16 * b;
    store(y, R0);
    store(y + 4, R1);
    store(y + 8, R2);
    store(y + 12, R3);
  }
}

// kExact: ForwardLazy, following the correction schedule word for word; otherwise
// Forward, reduced at the end.
template <bool kExact, bool kWide>
void forwardAll(const nttAvx2Tables& k, const uint64_t* p1, uint64_t* p2) {
  const consts c = makeConsts(k.Q);
  const int N = k.N;
  const uint64_t* src = p1;
  int m = 1;
  int t = N / 2;
  // Stages t = N/2 .. 16 two at a time, the odd one first; then the four of the tail.
  if ((std::countr_zero(unsigned(N)) - 4) % 2 == 1) {
    forwardRadix2<kExact, kWide, false>(src, p2, m, t, k, c);
    src = p2;
    m = 2;
    t /= 2;
  }
  for (; t > 8; m *= 4, t /= 4) {
    if (m == 1) {
      forwardRadix4<kExact, kWide, false, false>(src, p2, m, t, k, c);
    } else if (corrects(m)) {
      forwardRadix4<kExact, kWide, true, false>(src, p2, m, t, k, c);
    } else {
      forwardRadix4<kExact, kWide, false, true>(src, p2, m, t, k, c);
    }
    src = p2;
  }
  // m = N/16, the stage t = 8; three consecutive stages correct as (no, no, yes) for
  // N = 16 (the first stage never does), else (yes, no, yes) or (no, yes, no).
  if (m == 1) {
    forwardTail<kExact, kWide, false, false, true>(src, p2, k, c);
  } else if (corrects(m)) {
    forwardTail<kExact, kWide, true, false, true>(src, p2, k, c);
  } else {
    forwardTail<kExact, kWide, false, true, false>(src, p2, k, c);
  }
}

// ---- backward -----------------------------------------------------------------------

// Backward butterfly: U + V minus 2Q if >= 2Q, and (U + 2Q - V) * w mod Q in [0, 2Q), with
// the plain root w; words below 2Q in and out.
LATTICE_AVX2_INLINE void inv(__m256i& U, __m256i& V, __m256i w, __m256i s, const consts& c) {
  const __m256i d = _mm256_sub_epi64(_mm256_add_epi64(U, c.q2), V);
  U = subIfGE32(_mm256_add_epi64(U, V), c.q2);
  V = shoupLazy(d, w, s, c);
}

// The last backward butterfly with the factor NInv: reduced outputs.
LATTICE_AVX2_INLINE void invLast(__m256i& U, __m256i& V, const nttAvx2Tables& k,
                                 const consts& c) {
  const __m256i d = _mm256_sub_epi64(_mm256_add_epi64(U, c.q2), V);
  const __m256i x = _mm256_add_epi64(U, V);
  U = shoup(x, bcast(k.nInv), bcast(k.nInvS), c);
  V = shoup(d, bcast(k.w1nInv), bcast(k.w1nInvS), c);
}

// The stages t = 1 and t = 2 on the 8-word block b held in A, B (memory order in and out).
LATTICE_AVX2_INLINE void backwardFirst2(__m256i& A, __m256i& B, int b, const nttAvx2Tables& k,
                                        const consts& c) {
  // t = 1: [a0 a4 a2 a6] against [a1 a5 a3 a7], roots laid out in that order.
  __m256i X = _mm256_unpacklo_epi64(A, B);
  __m256i Y = _mm256_unpackhi_epi64(A, B);
  inv(X, Y, load(k.backward1.w.data() + 4 * b), load(k.backward1.s.data() + 4 * b), c);
  const __m256i lo = _mm256_unpacklo_epi64(X, Y);  // [a0 a1 a2 a3]
  const __m256i hi = _mm256_unpackhi_epi64(X, Y);  // [a4 a5 a6 a7]
  // t = 2: [a0 a1 a4 a5] against [a2 a3 a6 a7].
  __m256i X2 = _mm256_permute2x128_si256(lo, hi, 0x20);
  __m256i Y2 = _mm256_permute2x128_si256(lo, hi, 0x31);
  inv(X2, Y2, load(k.backward2.w.data() + 4 * b), load(k.backward2.s.data() + 4 * b), c);
  A = _mm256_permute2x128_si256(X2, Y2, 0x20);
  B = _mm256_permute2x128_si256(X2, Y2, 0x31);
}

// The stages t = 1, 2, 4, 8 on 16-word blocks, src -> dst; kLast: N = 16, the stage t = 8
// is the last.
template <bool kLast>
void backwardHead(const uint64_t* src, uint64_t* dst, const nttAvx2Tables& k,
                  const consts& c) {
  const int m4 = k.N / 8;
  const int m8 = k.N / 16;
  const uint64_t* w = k.backward.w.data();
  const uint64_t* sh = k.backward.s.data();
  for (int b = 0; b < k.N / 16; ++b) {
    const uint64_t* x = src + 16 * b;
    __m256i R0 = load(x), R1 = load(x + 4), R2 = load(x + 8), R3 = load(x + 12);
    backwardFirst2(R0, R1, 2 * b, k, c);
    backwardFirst2(R2, R3, 2 * b + 1, k, c);
    inv(R0, R1, bcast(w[m4 + 2 * b]), bcast(sh[m4 + 2 * b]), c);
    inv(R2, R3, bcast(w[m4 + 2 * b + 1]), bcast(sh[m4 + 2 * b + 1]), c);
    if constexpr (kLast) {
      invLast(R0, R2, k, c);
      invLast(R1, R3, k, c);
    } else {
      const __m256i n = bcast(w[m8 + b]), s = bcast(sh[m8 + b]);
      inv(R0, R2, n, s, c);
      inv(R1, R3, n, s, c);
    }
    uint64_t* y = dst + 16 * b;
    store(y, R0);
    store(y + 4, R1);
    store(y + 8, R2);
    store(y + 12, R3);
  }
}

// One backward stage t >= 16 in place, the last (t = N/2, with NInv).
void backwardLastRadix2(uint64_t* p, int t, const nttAvx2Tables& k,
                        const consts& c) {
  for (int i = 0; i < t; i += 4) {
    __m256i U = load(p + i), V = load(p + i + t);
    invLast(U, V, k, c);
    store(p + i, U);
    store(p + i + t, V);
  }
}

// Stages t (2m groups) and 2t (m groups) in place; kLast: the second is t = N/2.
template <bool kLast>
void backwardRadix4(uint64_t* p, int m, int t, const nttAvx2Tables& k,
                    const consts& c) {
  const uint64_t* w = k.backward.w.data();
  const uint64_t* sh = k.backward.s.data();
  for (int j = 0; j < m; ++j) {
    const __m256i n0 = bcast(w[2 * m + 2 * j]), s0 = bcast(sh[2 * m + 2 * j]);
    const __m256i n1 = bcast(w[2 * m + 2 * j + 1]), s1 = bcast(sh[2 * m + 2 * j + 1]);
    const __m256i n = bcast(w[m + j]), s = bcast(sh[m + j]);
    uint64_t* x = p + 4 * t * j;
    for (int i = 0; i < t; i += 4) {
      __m256i a0 = load(x + i), a1 = load(x + i + t);
      __m256i a2 = load(x + i + 2 * t), a3 = load(x + i + 3 * t);
      inv(a0, a1, n0, s0, c);
      inv(a2, a3, n1, s1, c);
      if constexpr (kLast) {
        invLast(a0, a2, k, c);
        invLast(a1, a3, k, c);
      } else {
        inv(a0, a2, n, s, c);
        inv(a1, a3, n, s, c);
      }
      store(x + i, a0);
      store(x + i + t, a1);
      store(x + i + 2 * t, a2);
      store(x + i + 3 * t, a3);
    }
  }
}

void backwardAll(const nttAvx2Tables& k, const uint64_t* p1, uint64_t* p2) {
  const consts c = makeConsts(k.Q);
  const int N = k.N;
  if (N == 16) {
    backwardHead<true>(p1, p2, k, c);
    return;
  }
  backwardHead<false>(p1, p2, k, c);
  // Stages t = 16 .. N/2 two at a time; the last pass (or the odd last stage) folds NInv.
  int t = 16;
  for (; 4 * t < N; t *= 4) backwardRadix4<false>(p2, N / (4 * t), t, k, c);
  if (4 * t == N) {
    backwardRadix4<true>(p2, 1, t, k, c);
  } else {
    backwardLastRadix2(p2, t, k, c);
  }
}

// Whether every one of the first N words is below bound (unsigned compares by flipping
// the sign bits).
LATTICE_AVX2_INLINE bool allBelow(const uint64_t* p, int N, uint64_t bound) {
  const __m256i flip = bcast(uint64_t{1} << 63);
  const __m256i limit = _mm256_xor_si256(bcast(bound - 1), flip);
  __m256i over0 = _mm256_setzero_si256(), over1 = over0;
  for (int i = 0; i < N; i += 8) {
    over0 = _mm256_or_si256(over0, _mm256_cmpgt_epi64(_mm256_xor_si256(load(p + i), flip), limit));
    over1 =
        _mm256_or_si256(over1, _mm256_cmpgt_epi64(_mm256_xor_si256(load(p + i + 4), flip), limit));
  }
  return _mm256_testz_si256(_mm256_or_si256(over0, over1), _mm256_or_si256(over0, over1)) != 0;
}

}  // namespace

bool nttAvx2Forward(const nttAvx2Tables& k, const uint64_t* p1, uint64_t* p2,
                    bool reduce) {
  if (!allBelow(p1, k.N, 4 * k.Q)) return false;
  if (k.wide) {
    reduce ? forwardAll<false, true>(k, p1, p2) : forwardAll<true, true>(k, p1, p2);
  } else {
    reduce ? forwardAll<false, false>(k, p1, p2) : forwardAll<true, false>(k, p1, p2);
  }
  return true;
}

bool nttAvx2Backward(const nttAvx2Tables& k, const uint64_t* p1, uint64_t* p2) {
  if (!allBelow(p1, k.N, 2 * k.Q)) return false;
  backwardAll(k, p1, p2);
  return true;
}

}  // namespace lattice::ring
