// AVX2 + FMA kernels of the standard transform on four doubles a vector (Q < 2^27,
// 32 <= N <= 4096).
//
// Words are held as signed integers in doubles, and roots w in centred form, |w| <= (Q-1)/2,
// each with wq = fl(w / Q). The product of a word a and a root (mulRoot) is exact and
// centred:
//   h = fl(a·w), l = a·w - h              (fmsub: the error of a product is a double)
//   k = fl(a·wq + R) - R, R = 1.5·2^52     (fma: the nearest integer to a·wq)
//   r = fl(h - k·Q) + l                    (fnmadd, add)
// For |a| < 2^41: |a·w/Q| <= |a|/2 < 2^40, so a·wq + R lies in [2^52, 2^53), where the
// doubles are the integers, and a·wq is within 2^40·2^-52 < 2^-11 of a·w/Q; k is then
// within 1/2 + 2^-11 of a·w/Q, and a·w - kQ is an integer of magnitude below Q(1/2 + 2^-11).
// l is an integer (h and a·w both are) with |l| <= ulp(h)/2 <= 2^14 (|h| < 2^67), so
// h - kQ = (a·w - kQ) - l is an integer below 2^27 in magnitude, which the fnmadd gives
// exactly, and r = a·w - kQ exactly, |r| < Q(1/2 + 2^-11) < Q. No operation rounds.
//
// Ranges (the words the stages keep; every one is an integer below 2^53, so every sum is
// exact):
//  - Forward: inputs below 2^32; each butterfly U + r, U - r moves a word by less than
//    Q(1/2 + 2^-11) < 2^27, so after the 12 stages of N = 4096 words stay below 2^33 in
//    magnitude, and the products' operands within 2^41.
//  - Backward: inputs below 2Q < 2^28; a sum U + V at most doubles the larger word, a
//    difference's product is below Q, so before the last stage words are below 2^11·2^28,
//    and its sums, multiplied by N^-1 and w_1·N^-1, below 2^40.
// The forward's last stage leaves each word a as a - kQ with k the floor of a/Q, taken
// from a·fl(1/Q) nudged by 1/2Q (toWords, for |a| < 2^41); the backward's takes its
// centred products as they are and adds Q to the negative ones: either way the reduced
// residue in [0, Q), the integer kernels' very words. Words enter and leave as 64-bit
// integers through the bits of 2^52 + x (x < 2^52).
//
// All of this holds under round to nearest with gradual underflow: each entry point (and
// the tables' quotients) runs under fpenv::NearestScope, whatever environment the caller
// left, and leaves no flag of its own.
//
// Passes: the forward runs one radix-2 pass where log2 N is odd, radix-4 passes (two
// stages on four quarter vectors) down to t = 4, and its last two stages (t = 2, 1) on
// eight-word groups in registers, their 128-bit halves gathered by the loads and spread
// by the stores and their 64-bit lanes exchanged in registers, with the reduction. The
// backward mirrors it: the stages t = 1, 2 in registers with the load and the range
// check, a radix-2 pass at t = 4 where log2 N is odd, and radix-4 passes, the last of
// which folds N^-1 and stores. Forward and Backward
// work in a stack buffer so that a refused row leaves the output untouched; the digit
// transforms work in their output rows.
#include "lattice/ring/ntt_avx2_f64.h"

#include <immintrin.h>

#include <bit>
#include <vector>

#include "lattice/ring/cpu_features.h"
#include "lattice/ring/digit_kernels.h"
#include "lattice/ring/ntt_kernels.h"
#include "lattice/ring/prefetch_stream.h"
#include "lattice/utils/fp_env.h"

#define LATTICE_FMA_INLINE __attribute__((always_inline)) inline

namespace lattice::ring {

namespace {

constexpr int kMaxN = 4096;
constexpr uint64_t kModulusBound = uint64_t{1} << 27;

using doubles = std::vector<double, nttAlignedAllocator<double>>;

double centred(uint64_t v, uint64_t q) {
  return v > q / 2 ? -static_cast<double>(q - v) : static_cast<double>(v);
}

}  // namespace

struct nttAvx2f64Tables {
  int N = 0;
  int logN = 0;
  double q = 0;
  // Centred plain roots and their quotients w / Q by table index (entry 0 unused).
  doubles fw, fwq, bw, bwq;
  // The stage t = 2 per lane: for 8-word group g, the roots of blocks 2g, 2g, 2g+1, 2g+1
  // at m = N/4 (the lanes of the exchanged halves, words 0 1 4 5 of the group).
  doubles fw2, fwq2, bw2, bwq2;
  // N^-1 and w_1·N^-1 (centred), for the last backward stage, with their quotients.
  double nInv = 0, nInvQ = 0, w1n = 0, w1nQ = 0;
};

std::shared_ptr<const nttAvx2f64Tables> newNTTAvx2f64Tables(const NTTTable& table, int N, uint64_t q,
                                                            uint64_t mredconstant) {
  if (!nttAvx2f64Supported() || q >= kModulusBound || q < 3 || q % 2 == 0 || N < 32 || N > kMaxN ||
      !std::has_single_bit(unsigned(N)) || table.RootsForward.size() < static_cast<size_t>(N) ||
      table.RootsBackward.size() < static_cast<size_t>(N)) {
    return nullptr;
  }
  const fpenv::NearestScope nearest;
  auto k = std::make_shared<nttAvx2f64Tables>();
  k->N = N;
  k->logN = std::countr_zero(unsigned(N));
  k->q = static_cast<double>(q);
  const double dq = k->q;
  auto push = [&](doubles& w, doubles& wq, double c) {
    w.push_back(c);
    wq.push_back(c / dq);
  };
  for (int i = 0; i < N; ++i) {
    push(k->fw, k->fwq, i == 0 ? 0 : centred(nttPlainRoot(table.RootsForward[i], q, mredconstant), q));
    push(k->bw, k->bwq, i == 0 ? 0 : centred(nttPlainRoot(table.RootsBackward[i], q, mredconstant), q));
  }
  const int m = N / 4;
  for (int g = 0; g < N / 8; ++g) {
    for (int l = 0; l < 4; ++l) {
      const int j = m + 2 * g + l / 2;
      push(k->fw2, k->fwq2, k->fw[j]);
      push(k->bw2, k->bwq2, k->bw[j]);
    }
  }
  const uint64_t n = nttPlainRoot(table.NInv, q, mredconstant);
  const uint64_t w1n = nttPlainRoot(table.RootsBackward[1], q, mredconstant) * n % q;
  k->nInv = centred(n, q);
  k->nInvQ = k->nInv / dq;
  k->w1n = centred(w1n, q);
  k->w1nQ = k->w1n / dq;
  return k;
}

namespace {

struct consts {
  __m256d q, qInv, halfQInv, round, two52, two52q;
  __m256i two52Bits;
};

LATTICE_FMA_INLINE consts makeConsts(const nttAvx2f64Tables& k) {
  const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
  return {_mm256_set1_pd(k.q),
          _mm256_set1_pd(1.0 / k.q),
          _mm256_set1_pd(0.5 / k.q),
          _mm256_set1_pd(6755399441055744.0),
          two52,
          _mm256_set1_pd(4503599627370496.0 + k.q),
          _mm256_castpd_si256(two52)};
}

struct root {
  __m256d w, wq;
};

LATTICE_FMA_INLINE root bcastRoot(const doubles& w, const doubles& wq, int i) {
  return {_mm256_broadcast_sd(&w[i]), _mm256_broadcast_sd(&wq[i])};
}

LATTICE_FMA_INLINE root laneRoot(const doubles& w, const doubles& wq, int i) {
  return {_mm256_load_pd(&w[i]), _mm256_load_pd(&wq[i])};
}

// a·w - kQ, exact and centred (see the top of the file).
LATTICE_FMA_INLINE __m256d mulRoot(__m256d a, const root& r, const consts& c) {
  const __m256d h = _mm256_mul_pd(a, r.w);
  const __m256d l = _mm256_fmsub_pd(a, r.w, h);
  const __m256d k = _mm256_sub_pd(_mm256_fmadd_pd(a, r.wq, c.round), c.round);
  return _mm256_add_pd(_mm256_fnmadd_pd(k, c.q, h), l);
}

// The same for |a| < 2^27 - 2, in four operations: |k| <= |a|(Q-1)/2Q + 1/2 + 2^-11 makes
// kQ below 2^53 and so a double, and fmsub gives a·w - kQ exactly.
LATTICE_FMA_INLINE __m256d mulRootNarrow(__m256d a, const root& r, const consts& c) {
  const __m256d k = _mm256_sub_pd(_mm256_fmadd_pd(a, r.wq, c.round), c.round);
  return _mm256_fmsub_pd(a, r.w, _mm256_mul_pd(k, c.q));
}

template <bool kNarrow = false>
LATTICE_FMA_INLINE void fwd(__m256d& U, __m256d& V, const root& r, const consts& c) {
  const __m256d p = kNarrow ? mulRootNarrow(V, r, c) : mulRoot(V, r, c);
  V = _mm256_sub_pd(U, p);
  U = _mm256_add_pd(U, p);
}

LATTICE_FMA_INLINE void inv(__m256d& U, __m256d& V, const root& r, const consts& c) {
  const __m256d d = _mm256_sub_pd(U, V);
  U = _mm256_add_pd(U, V);
  V = mulRoot(d, r, c);
}

// Words below 2^52 as doubles.
LATTICE_FMA_INLINE __m256d fromWords(__m256i x, const consts& c) {
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(x, c.two52Bits)), c.two52);
}

// A word in (-Q, Q) as its residue in [0, Q), as 64-bit words. The sign bit tells the
// negative words, for no word that comes here is -0: the loads give +0, x + y and x - y are
// -0 only where x is, a·w - kQ by fnmadd is -0 only where a is, and mulRoot's products
// never are (its low part l = a·w - h is never -0, and a sum with an operand that is not
// -0 is not -0).
// The offset 2^52 or 2^52 + Q is picked by that sign and added in one step (the sum, in
// [2^52, 2^52 + Q), is exact).
LATTICE_FMA_INLINE __m256i centredToWords(__m256d r, const consts& c) {
  const __m256d off = _mm256_blendv_pd(c.two52, c.two52q, r);
  return _mm256_xor_si256(_mm256_castpd_si256(_mm256_add_pd(r, off)), c.two52Bits);
}

// A word a below 2^41 in magnitude as its residue in [0, Q): a - kQ with k the floor of
// s = fl(a·fl(1/Q) + fl(1/2Q)). With a = nQ + r, 0 <= r < Q, s = n + r/Q + 1/2Q + e,
// where e (the error of 1/Q, of 1/2Q and of the rounding of s) is below
// (2|a|/Q + 1)·2^-53 < 1/2Q (2|a| + Q < 2^52); so 0 < r/Q + 1/2Q + e < 1 and k = n.
// fnmadd gives a - nQ = r exactly, and the sum r + 2^52 holds r's bits.
LATTICE_FMA_INLINE __m256i toWords(__m256d a, const consts& c) {
  const __m256d k = _mm256_floor_pd(_mm256_fmadd_pd(a, c.qInv, c.halfQInv));
  const __m256d r = _mm256_fnmadd_pd(k, c.q, a);
  return _mm256_xor_si256(_mm256_castpd_si256(_mm256_add_pd(r, c.two52)), c.two52Bits);
}

// ---- loads and stores ------------------------------------------------------------------

// The eight-word groups of the stages t = 2, 1 are taken and put back as 128-bit halves:
// words i, i+1 in a vector's low half and j, j+1 in its high half. Moving halves through
// memory costs a load or store each, where exchanging them in registers (vperm2f128) is
// several times dearer on cores that split 256-bit operations into two halves.
LATTICE_FMA_INLINE __m256d loadPairs(const double* x, int i, int j) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(x + i)), _mm_loadu_pd(x + j), 1);
}

LATTICE_FMA_INLINE __m256i loadPairs(const uint64_t* x, int i, int j) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j)), 1);
}

// Words 0 1 from a's low half, 2 3 from b's, 4 5 from a's high half, 6 7 from b's.
LATTICE_FMA_INLINE void storeHalves(double* y, __m256d a, __m256d b) {
  _mm_storeu_pd(y, _mm256_castpd256_pd128(a));
  _mm_storeu_pd(y + 2, _mm256_castpd256_pd128(b));
  _mm_storeu_pd(y + 4, _mm256_extractf128_pd(a, 1));
  _mm_storeu_pd(y + 6, _mm256_extractf128_pd(b, 1));
}

LATTICE_FMA_INLINE void storeHalves(uint64_t* y, __m256i a, __m256i b) {
  auto* p = reinterpret_cast<__m128i*>(y);
  _mm_storeu_si128(p, _mm256_castsi256_si128(a));
  _mm_storeu_si128(p + 1, _mm256_castsi256_si128(b));
  _mm_storeu_si128(p + 2, _mm256_extracti128_si256(a, 1));
  _mm_storeu_si128(p + 3, _mm256_extracti128_si256(b, 1));
}

struct bufLoad {
  const double* x;
  LATTICE_FMA_INLINE __m256d operator()(int i, const consts&) const { return _mm256_loadu_pd(x + i); }
};

// Words of a row below 2^32 (the bits above gathered in acc).
struct wordsLoad {
  const uint64_t* x;
  __m256i acc = _mm256_setzero_si256();
  LATTICE_FMA_INLINE __m256d operator()(int i, const consts& c) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    acc = _mm256_or_si256(acc, v);
    return fromWords(v, c);
  }
  LATTICE_FMA_INLINE bool ok() const {
    return _mm256_testz_si256(acc, _mm256_set1_epi64x(static_cast<long long>(0xFFFFFFFF00000000ULL)));
  }
};

// Words of a row below a bound (the comparison is unsigned: both sides offset by 2^63).
struct belowLoad {
  const uint64_t* x;
  __m256i limit;  // bound - 1 - 2^63
  __m256i bad = _mm256_setzero_si256();
  // Words i, i+1, j, j+1 (loadPairs).
  LATTICE_FMA_INLINE __m256d operator()(int i, int j, const consts& c) {
    const __m256i v = loadPairs(x, i, j);
    const __m256i sign = _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL));
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi64(_mm256_xor_si256(v, sign), limit));
    return fromWords(v, c);
  }
  LATTICE_FMA_INLINE bool ok() const { return _mm256_testz_si256(bad, bad); }
};

// Digit (x >> shift) & mask of a row's words (mask below 2^32; a shift of 64 gives 0).
struct digitLoad {
  const uint64_t* x;
  __m128i shift;
  __m256i mask;
  LATTICE_FMA_INLINE __m256d operator()(int i, const consts& c) const {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    return fromWords(_mm256_and_si256(_mm256_srl_epi64(v, shift), mask), c);
  }
};

// ---- forward ----------------------------------------------------------------------------

// The stage t (m blocks, t >= 4), ld into y.
template <bool kNarrow, class Load>
LATTICE_FMA_INLINE void forwardRadix2(Load& ld, double* y, int m, int t, const nttAvx2f64Tables& k, const consts& c) {
  for (int j = 0; j < m; ++j) {
    const root r = bcastRoot(k.fw, k.fwq, m + j);
    const int b = 2 * t * j;
    for (int i = b; i < b + t; i += 4) {
      __m256d U = ld(i, c), V = ld(i + t, c);
      fwd<kNarrow>(U, V, r, c);
      _mm256_storeu_pd(y + i, U);
      _mm256_storeu_pd(y + i + t, V);
    }
  }
}

// The stages t and t/2 (m blocks at t, t >= 8), ld into y; kNarrowA, kNarrowB: the
// words of the first or of the second stage take the four-operation products.
template <bool kNarrowA, bool kNarrowB, class Load>
LATTICE_FMA_INLINE void forwardRadix4(Load& ld, double* y, int m, int t, const nttAvx2f64Tables& k, const consts& c) {
  const int h = t / 2;
  for (int j = 0; j < m; ++j) {
    const root r0 = bcastRoot(k.fw, k.fwq, m + j);
    const root r1 = bcastRoot(k.fw, k.fwq, 2 * m + 2 * j);
    const root r2 = bcastRoot(k.fw, k.fwq, 2 * m + 2 * j + 1);
    const int b = 2 * t * j;
    for (int i = b; i < b + h; i += 4) {
      __m256d a0 = ld(i, c), a1 = ld(i + h, c), a2 = ld(i + t, c), a3 = ld(i + t + h, c);
      fwd<kNarrowA>(a0, a2, r0, c);
      fwd<kNarrowA>(a1, a3, r0, c);
      fwd<kNarrowB>(a0, a1, r1, c);
      fwd<kNarrowB>(a2, a3, r2, c);
      _mm256_storeu_pd(y + i, a0);
      _mm256_storeu_pd(y + i + h, a1);
      _mm256_storeu_pd(y + i + t, a2);
      _mm256_storeu_pd(y + i + t + h, a3);
    }
  }
}

// The stages t = 2 and t = 1 on eight-word groups, reduced, x into out (out may be x).
LATTICE_FMA_INLINE void forwardTail(const double* x, uint64_t* out, const nttAvx2f64Tables& k, const consts& c) {
  const int m1 = k.N / 2;
  for (int i = 0; i < k.N; i += 8) {
    // X: words 0 1 4 5, Y: 2 3 6 7, the pairs of t = 2.
    __m256d X = loadPairs(x, i, i + 4), Y = loadPairs(x, i + 2, i + 6);
    fwd(X, Y, laneRoot(k.fw2, k.fwq2, i / 2), c);
    // P: words 0 2 4 6, Q: 1 3 5 7, the pairs of t = 1.
    __m256d P = _mm256_unpacklo_pd(X, Y), Q = _mm256_unpackhi_pd(X, Y);
    fwd(P, Q, laneRoot(k.fw, k.fwq, m1 + i / 2), c);
    const __m256i p = toWords(P, c), q = toWords(Q, c);
    // Words 0 1 4 5 and 2 3 6 7.
    storeHalves(out + i, _mm256_unpacklo_epi64(p, q), _mm256_unpackhi_epi64(p, q));
  }
}

// Every stage but the last two, ld into y (the stage count from t = N/2 to t = 4 is
// log2 N - 2: one radix-2 pass first where it is odd). kNarrow: the loads are below
// 2^25 in magnitude, so that the words of the first two stages, below
// 2^25 + Q(1/2 + 2^-11), take the four-operation products. kThird: the loads are at
// most M with (M + Q + 3)·Q < 2^54 (narrowThird), and the third stage takes them too.
// pf gets a step a pass.
template <bool kNarrow, bool kThird, class Load>
LATTICE_FMA_INLINE void forwardHead(Load& ld, double* y, const nttAvx2f64Tables& k, const consts& c,
                                    PrefetchStream* pf) {
  int m = 1, t = k.N / 2;
  bufLoad b{y};
  if ((k.logN - 2) % 2 == 1) {
    forwardRadix2<kNarrow>(ld, y, m, t, k, c);
    if (pf) pf->Step();
    forwardRadix4<kNarrow, kThird>(b, y, 2, t / 2, k, c);
    m = 8;
    t /= 8;
  } else {
    forwardRadix4<kNarrow, kNarrow>(ld, y, m, t, k, c);
    if (pf) pf->Step();
    forwardRadix4<kThird, false>(b, y, 4, t / 4, k, c);
    m = 16;
    t /= 16;
  }
  if (pf) pf->Step();
  for (; t >= 8; m *= 4, t /= 4) {
    forwardRadix4<false, false>(b, y, m, t, k, c);
    if (pf) pf->Step();
  }
}

// Whether digits at most mask take the four-operation products in the third stage too.
// A four-operation product of a word a (|a| < 2^27) is at most (Q + 1)/2 in magnitude:
// k is within 1/2 + |a·w/Q|·2^-53 < 1/2 + 2^-27 of a·w/Q, so |a·w - kQ| < Q/2 + 1. After
// two such stages from digits in [0, mask] the words are at most M = mask + Q + 1, and
// the third stage's |k| < M/2 + 1/2 + 2^-27 keeps kQ below 2^53 where (M + 2)·Q < 2^54.
bool narrowThird(uint64_t mask, double q) {
  const uint64_t Q = static_cast<uint64_t>(q);
  return mask < (uint64_t{1} << 25) && (mask + Q + 3) * Q < (uint64_t{1} << 54);
}

// The passes of a forward transform after the first (pf pacing).
int forwardPasses(const nttAvx2f64Tables& k) { return (k.logN - 2 + 1) / 2 + 1; }

// ---- backward ---------------------------------------------------------------------------

// The stages t = 1 and t = 2 on eight-word groups, ld into y.
template <class Load>
LATTICE_FMA_INLINE void backwardHead(Load& ld, double* y, const nttAvx2f64Tables& k, const consts& c) {
  const int m1 = k.N / 2;
  for (int i = 0; i < k.N; i += 8) {
    // Words 0 1 4 5 and 2 3 6 7.
    const __m256d X0 = ld(i, i + 4, c), Y0 = ld(i + 2, i + 6, c);
    __m256d P = _mm256_unpacklo_pd(X0, Y0), Q = _mm256_unpackhi_pd(X0, Y0);
    inv(P, Q, laneRoot(k.bw, k.bwq, m1 + i / 2), c);
    __m256d X = _mm256_unpacklo_pd(P, Q), Y = _mm256_unpackhi_pd(P, Q);
    inv(X, Y, laneRoot(k.bw2, k.bwq2, i / 2), c);
    storeHalves(y + i, X, Y);
  }
}

// The stage t (m = N / 2t blocks, t >= 4) in y.
LATTICE_FMA_INLINE void backwardRadix2(double* y, int m, int t, const nttAvx2f64Tables& k, const consts& c) {
  for (int j = 0; j < m; ++j) {
    const root r = bcastRoot(k.bw, k.bwq, m + j);
    const int b = 2 * t * j;
    for (int i = b; i < b + t; i += 4) {
      __m256d U = _mm256_loadu_pd(y + i), V = _mm256_loadu_pd(y + i + t);
      inv(U, V, r, c);
      _mm256_storeu_pd(y + i, U);
      _mm256_storeu_pd(y + i + t, V);
    }
  }
}

LATTICE_FMA_INLINE void storeProduct(uint64_t* out, __m256d v, const root& r, const consts& c) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), centredToWords(mulRoot(v, r, c), c));
}

// The stages t and 2t (t >= 4) in y; kLast: 2t = N/2, with N^-1 folded in, reduced into out.
template <bool kLast>
LATTICE_FMA_INLINE void backwardRadix4(double* y, int t, uint64_t* out, const nttAvx2f64Tables& k, const consts& c) {
  const int m = k.N / (2 * t);
  const root nInv{_mm256_set1_pd(k.nInv), _mm256_set1_pd(k.nInvQ)};
  const root w1n{_mm256_set1_pd(k.w1n), _mm256_set1_pd(k.w1nQ)};
  for (int j = 0; j < m / 2; ++j) {
    const root r0 = bcastRoot(k.bw, k.bwq, m + 2 * j);
    const root r1 = bcastRoot(k.bw, k.bwq, m + 2 * j + 1);
    const root r2 = bcastRoot(k.bw, k.bwq, m / 2 + j);
    const int b = 4 * t * j;
    for (int i = b; i < b + t; i += 4) {
      __m256d a0 = _mm256_loadu_pd(y + i), a1 = _mm256_loadu_pd(y + i + t);
      __m256d a2 = _mm256_loadu_pd(y + i + 2 * t), a3 = _mm256_loadu_pd(y + i + 3 * t);
      inv(a0, a1, r0, c);
      inv(a2, a3, r1, c);
      if constexpr (kLast) {
        const __m256d s0 = _mm256_add_pd(a0, a2), d0 = _mm256_sub_pd(a0, a2);
        const __m256d s1 = _mm256_add_pd(a1, a3), d1 = _mm256_sub_pd(a1, a3);
        storeProduct(out + i, s0, nInv, c);
        storeProduct(out + i + t, s1, nInv, c);
        storeProduct(out + i + 2 * t, d0, w1n, c);
        storeProduct(out + i + 3 * t, d1, w1n, c);
      } else {
        inv(a0, a2, r2, c);
        inv(a1, a3, r2, c);
        _mm256_storeu_pd(y + i, a0);
        _mm256_storeu_pd(y + i + t, a1);
        _mm256_storeu_pd(y + i + 2 * t, a2);
        _mm256_storeu_pd(y + i + 3 * t, a3);
      }
    }
  }
}

// The stages from t = 4 on, in y, the last into out.
LATTICE_FMA_INLINE void backwardRest(double* y, uint64_t* out, const nttAvx2f64Tables& k, const consts& c) {
  int t = 4;
  if ((k.logN - 2) % 2 == 1) {
    backwardRadix2(y, k.N / 8, 4, k, c);
    t = 8;
  }
  for (; 4 * t < k.N; t *= 4) backwardRadix4<false>(y, t, nullptr, k, c);
  backwardRadix4<true>(y, t, out, k, c);
}

}  // namespace

bool nttAvx2f64Forward(const nttAvx2f64Tables& k, const uint64_t* p1, uint64_t* p2) {
  const fpenv::NearestScope nearest;
  alignas(64) double buf[kMaxN];
  const consts c = makeConsts(k);
  wordsLoad ld{p1};
  forwardHead<false, false>(ld, buf, k, c, nullptr);
  if (!ld.ok()) return false;
  forwardTail(buf, p2, k, c);
  return true;
}

bool nttAvx2f64Backward(const nttAvx2f64Tables& k, const uint64_t* p1, uint64_t* p2) {
  const fpenv::NearestScope nearest;
  alignas(64) double buf[kMaxN];
  const consts c = makeConsts(k);
  const uint64_t limit = (2 * static_cast<uint64_t>(k.q) - 1) ^ 0x8000000000000000ULL;
  belowLoad ld{p1, _mm256_set1_epi64x(static_cast<long long>(limit))};
  backwardHead(ld, buf, k, c);
  if (!ld.ok()) return false;
  backwardRest(buf, p2, k, c);
  return true;
}

bool nttAvx2f64ForwardDigits(const nttAvx2f64Tables& k, const uint64_t* x, int w, uint64_t mask,
                             size_t firstDigit, uint64_t* const* digits, size_t count,
                             PrefetchStream* pf) {
  if (mask >> 32 != 0) return false;
  const fpenv::NearestScope nearest;
  const consts c = makeConsts(k);
  if (pf) pf->Pace(count * static_cast<size_t>(forwardPasses(k)));
  for (size_t u = 0; u < count; ++u) {
    // The row's own words hold its doubles until the last pass turns them into residues.
    double* y = reinterpret_cast<double*>(digits[u]);
    digitLoad ld{x, _mm_cvtsi32_si128(digitShift(w, firstDigit + u)),
                 _mm256_set1_epi64x(static_cast<long long>(mask))};
    if (narrowThird(mask, k.q)) {
      forwardHead<true, true>(ld, y, k, c, pf);
    } else if (mask < (uint64_t{1} << 25)) {
      forwardHead<true, false>(ld, y, k, c, pf);
    } else {
      forwardHead<false, false>(ld, y, k, c, pf);
    }
    forwardTail(y, digits[u], k, c);
    if (pf) pf->Step();
  }
  return true;
}

}  // namespace lattice::ring
