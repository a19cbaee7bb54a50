// AVX2 kernels of the standard transform on eight 32-bit lanes (Q < 2^29, 32 <= N <= 4096).
//
// Every word of the scalar kernels stays below 8Q < 2^32 (forward inputs below 4Q,
// backward inputs below 2Q), so the row is narrowed to 32-bit words in a stack buffer on
// the first pass and widened again on the last; the stages between work on the buffer.
// Each 8-word vector of the buffer holds its words in the order 0 1 4 5 | 2 3 6 7, the
// order in which one shuffle narrows two vectors of 64-bit words and two unpacks widen
// them again; the stages with t >= 8 work lane by lane and do not see it.
//
// Products with a root are 32-bit Shoup multiplications (shoupLazy): for V < 2^32 and a
// multiplier v < Q held with s = floor(v * 2^32 / Q), est = floor(V * s / 2^32) is at most
// one below floor(V * v / Q), so V * v - est * Q lies in [0, 2Q) and its low 32 bits are
// the value. The high halves come from _mm256_mul_epu32 on the even and the odd lanes, the
// low halves from _mm256_mullo_epi32: four multiplications for eight lanes, against six for
// the 64-bit lanes of ntt_avx2.cpp, and every addition and correction does eight lanes.
//
// ForwardLazy must give the scalar kernels' lazy words: their butterfly adds
// V' = MRedLazy(V, W) in (0, Q], congruent to V * w (w the plain root); here V' = Q - z
// with z = (-V * w) mod Q, the reduced product with the negated root, so the outputs are
// U + Q - z and U + Q + z, under the same correction schedule. Forward needs only the
// residues: its butterflies take the lazy product (outputs U + 2Q - z and U + z, z in
// [0, 2Q), within the same bounds) and its last stage reduces. Backward keeps every word
// below 2Q, but for its last passes, whose sums may grow while the last stage's fit 32
// bits, and folds NInv into its last stage, as the scalar kernel does.
//
// The stages of half-size 8, 4, 2 and 1 run in registers on 16-word blocks held as a pair
// (X, Y): lane l of X the U word of butterfly l, lane l of Y its V word, with root vectors
// laid out per lane in advance. Between consecutive stages the pair exchanges its 64-, 128-
// or 32-bit pieces (swap64, swap128, swap32: each its own inverse), forward in that order
// and backward in the reverse one. Several blocks run side by side so that the processor
// overlaps their chains of dependent products. (Measured at N = 1024 and dropped: six
// stages in the last forward and the first backward pass, and the three last stages on
// transposed 64-word groups; neither was faster. On a core with ample shuffle ports the
// kernels are bound by their count of vector operations, not by shuffles: a forward
// buffer order 0 2 4 6 1 3 5 7, whose last stage widens by blends and shifts, costs a
// permutation per load and ran 1.5-3% slower; widening through a stack copy instead of
// extractions, and the radix-4 passes of the digit rows done row by row, were no faster.)
//
// The digit transforms (nttAvx2x32ForwardDigits) run the forward kernel on several digits
// of the source row at a time, every pass working on the rows side by side: their products
// are independent and the rows share the roots each pass loads. The first stage reads and
// narrows the source words once for all the digits and extracts each digit as it goes.
// Where the digits are narrow enough (signedDigitsFit) their words are two's complement
// words that are never corrected: the products are signed Shoup products with centred
// roots (shoupSigned), each butterfly is U - r and U + r, one addition and the corrections
// fewer, and the last stage reduces. These run one stage a pass, three rows side by side
// (fewer live words than two stages a pass, which run out of the sixteen registers).
#include "lattice/ring/ntt_avx2_32.h"

#include <immintrin.h>

#include <bit>

#include "lattice/ring/cpu_features.h"
#include "lattice/ring/digit_kernels.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/ntt_kernels.h"
#include "lattice/ring/prefetch_stream.h"

#define LATTICE_AVX2_INLINE __attribute__((always_inline)) inline

namespace lattice::ring {

namespace {

constexpr int kMaxN = 4096;
constexpr uint64_t kModulusBound = uint64_t{1} << 29;

// The U words of the pairs of a 16-word block, lane by lane, in the stages of half-size 4,
// 2 and 1 (index log2(4 / t)); the V words are t above. The stage t = 8 pairs the block's
// two buffer vectors, 0 1 4 5 2 3 6 7 against 8 9 12 13 10 11 14 15.
constexpr int kUWords[3][8] = {
    {0, 1, 8, 9, 2, 3, 10, 11}, {0, 1, 8, 9, 4, 5, 12, 13}, {0, 2, 8, 10, 4, 6, 12, 14}};

}  // namespace

struct nttAvx2x32Tables : nttShoupRoots32 {
  int N = 0;
  uint32_t Q = 0;
  // Per lane, eight entries per 16-word block, for t = 4, 2, 1 (kUWords).
  nttShoupTable32 forwardLanes[3], backwardLanes[3];
  // The forward roots again in centred form, for the signed digit transforms, and
  // floor(2^32 / Q), the quotient of the multiplier 1 (signedReduce).
  nttShoupTable32 forwardCentred, forwardLanesCentred[3];
  uint32_t oneS = 0;
};

std::shared_ptr<const nttAvx2x32Tables> newNTTAvx2x32Tables(const NTTTable& table, int N, uint64_t q,
                                                            uint64_t mredconstant) {
  if (!nttAvx2x32Supported() || q >= kModulusBound || q < 3 || N < 32 || N > kMaxN ||
      table.RootsForward.size() < static_cast<size_t>(N) ||
      table.RootsBackward.size() < static_cast<size_t>(N)) {
    return nullptr;
  }
  auto k = std::make_shared<nttAvx2x32Tables>();
  k->N = N;
  k->Q = static_cast<uint32_t>(q);
  k->derive(table, N, q, mredconstant);
  k->oneS = static_cast<uint32_t>((uint64_t{1} << 32) / q);
  for (int i = 0; i < N; ++i) {
    k->forwardCentred.pushCentred(i == 0 ? 0 : nttNegatedRoot(table.RootsForward[i], q, mredconstant), q);
  }
  for (int st = 0; st < 3; ++st) {
    const int t = 4 >> st;
    const int m = N / (2 * t);
    for (int b = 0; b < N / 16; ++b) {
      for (int l = 0; l < 8; ++l) {
        const int j = (16 * b + kUWords[st][l]) / (2 * t);
        const uint64_t root = nttNegatedRoot(table.RootsForward[m + j], q, mredconstant);
        k->forwardLanes[st].push(root, q);
        k->forwardLanesCentred[st].pushCentred(root, q);
        k->backwardLanes[st].push(nttPlainRoot(table.RootsBackward[m + j], q, mredconstant), q);
      }
    }
  }
  return k;
}

namespace {

struct consts {
  // oneS = floor(2^32 / Q), the quotient of the multiplier 1 (signedReduce).
  __m256i q, q2, q4, oneS;
};

// A multiplier with its quotient, and the quotient moved to the even lanes for the
// products of the odd lanes (a broadcast needs no move).
struct mult {
  __m256i w, s, sOdd;
};

LATTICE_AVX2_INLINE __m256i bcast(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }

LATTICE_AVX2_INLINE consts makeConsts(const nttAvx2x32Tables& k) {
  return {bcast(k.Q), bcast(2 * k.Q), bcast(4 * k.Q), bcast(k.oneS)};
}

LATTICE_AVX2_INLINE mult bcastMult(const nttShoupTable32& t, int i) {
  const __m256i s = bcast(t.s[i]);
  return {bcast(t.w[i]), s, s};
}

LATTICE_AVX2_INLINE __m256i load32(const uint32_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

LATTICE_AVX2_INLINE void store32(uint32_t* p, __m256i v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

LATTICE_AVX2_INLINE __m256i load64(const uint64_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

LATTICE_AVX2_INLINE void store64(uint64_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

LATTICE_AVX2_INLINE mult laneMult(const nttShoupTable32& t, int i) {
  return {load32(t.w.data() + i), load32(t.s.data() + i), load32(t.sOdd.data() + i)};
}

// The low halves of the 64-bit words 0-3 (a) and 4-7 (b), in the buffer's order.
LATTICE_AVX2_INLINE __m256i narrow(__m256i a, __m256i b) {
  return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88));
}

// Eight words of the buffer as 64-bit words in memory order.
LATTICE_AVX2_INLINE void storeWide(uint64_t* p, __m256i v) {
  const __m256i zero = _mm256_setzero_si256();
  store64(p, _mm256_unpacklo_epi32(v, zero));
  store64(p + 4, _mm256_unpackhi_epi32(v, zero));
}

// The range check of the 64-bit words read: their 32-bit halves' lane maxima, against the
// bound bound - 1 in the low halves and 0 in the high ones.
struct checkedLoad {
  __m256i bound;
  __m256i seen = _mm256_setzero_si256();
  LATTICE_AVX2_INLINE __m256i load(const uint64_t* p) {
    const __m256i a = load64(p), b = load64(p + 4);
    seen = _mm256_max_epu32(seen, _mm256_max_epu32(a, b));
    return narrow(a, b);
  }
  LATTICE_AVX2_INLINE bool ok() const {
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(seen, bound), bound)) == -1;
  }
};

LATTICE_AVX2_INLINE checkedLoad checkBelow(uint64_t limit) {
  return {_mm256_set1_epi64x(static_cast<long long>(limit - 1))};
}

// x - c if x >= c, else x (32-bit words): when x < c the difference wraps above x.
LATTICE_AVX2_INLINE __m256i subIfGE(__m256i x, __m256i c) {
  return _mm256_min_epu32(x, _mm256_sub_epi32(x, c));
}

// V * v mod Q in [0, 2Q).
LATTICE_AVX2_INLINE __m256i shoupLazy(__m256i V, const mult& m, const consts& c) {
  const __m256i even = _mm256_mul_epu32(V, m.s);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(V, 32), m.sOdd);
  // The high halves: in place for the odd lanes, shifted down for the even ones.
  const __m256i est = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
  return _mm256_sub_epi32(_mm256_mullo_epi32(V, m.w), _mm256_mullo_epi32(est, c.q));
}

// The same, reduced to [0, Q).
LATTICE_AVX2_INLINE __m256i shoup(__m256i V, const mult& m, const consts& c) {
  return subIfGE(shoupLazy(V, m, c), c.q);
}

// The signed form, for lanes taken as two's complement words V in (-2^31, 2^31) and a
// centred multiplier c in (-Q/2, Q/2) with s = floor(c * 2^32 / Q): est = floor(V * s /
// 2^32) is floor(V * c / Q - e) with e in (-1/2, 1/2), so V * c - est * Q, congruent to
// V * c, lies in (-Q/2, 3Q/2).
LATTICE_AVX2_INLINE __m256i shoupSigned(__m256i V, const mult& m, const consts& c) {
  const __m256i even = _mm256_mul_epi32(V, m.s);
  const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(V, 32), m.sOdd);
  const __m256i est = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
  return _mm256_sub_epi32(_mm256_mullo_epi32(V, m.w), _mm256_mullo_epi32(est, c.q));
}

// V congruent, in (-Q/2, 3Q/2), for V in (-2^31, 2^31): shoupSigned with the multiplier 1.
LATTICE_AVX2_INLINE __m256i signedReduce(__m256i V, const consts& c) {
  const __m256i even = _mm256_mul_epi32(V, c.oneS);
  const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(V, 32), c.oneS);
  const __m256i est = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
  return _mm256_sub_epi32(V, _mm256_mullo_epi32(est, c.q));
}

// x mod Q for x in (-2Q, 2Q): a negative x (above 2^31 as unsigned) takes x + 2Q, the
// smaller as unsigned words.
LATTICE_AVX2_INLINE __m256i reduceFrom2Q(__m256i x, const consts& c) {
  return subIfGE(_mm256_min_epu32(x, _mm256_add_epi32(x, c.q2)), c.q);
}

// How the forward butterflies keep their words. Exact: the ForwardLazy words, below 8Q.
// Reduced: the same bounds, residues only, the last stage reduced. Signed: two's
// complement words without corrections (each stage moves a word by less than 1.5Q, which
// the caller bounds within 2^31), the last stage reduced; SignedLazy the same, the last
// stage's words congruent and below 2Q.
enum class Fwd { Reduced, Exact, Signed, SignedLazy };

constexpr bool isSigned(Fwd m) { return m == Fwd::Signed || m == Fwd::SignedLazy; }

// Forward butterfly with the negated root, its words kept as kMode says (Fwd).
template <Fwd kMode, bool kCorrect>
LATTICE_AVX2_INLINE void fwd(__m256i& U, __m256i& V, const mult& n, const consts& c) {
  if constexpr (isSigned(kMode)) {
    const __m256i r = shoupSigned(V, n, c);
    V = _mm256_add_epi32(U, r);
    U = _mm256_sub_epi32(U, r);
    return;
  }
  if constexpr (kCorrect) U = subIfGE(U, c.q4);
  if constexpr (kMode == Fwd::Exact) {
    const __m256i z = shoup(V, n, c);
    const __m256i T = _mm256_add_epi32(U, c.q);
    U = _mm256_sub_epi32(T, z);
    V = _mm256_add_epi32(T, z);
  } else {
    const __m256i z = shoupLazy(V, n, c);
    V = _mm256_add_epi32(U, z);
    U = _mm256_sub_epi32(_mm256_add_epi32(U, c.q2), z);
  }
}

// The last forward butterfly of Forward: U mod Q from below 8Q, then the butterfly modulo
// Q on reduced values (u - z and u + z, z = (-V * w) mod Q).
LATTICE_AVX2_INLINE void fwdReduced(__m256i& U, __m256i& V, const mult& n, const consts& c) {
  const __m256i u = subIfGE(subIfGE(subIfGE(U, c.q4), c.q2), c.q);
  const __m256i z = shoup(V, n, c);
  const __m256i d = _mm256_sub_epi32(u, z);
  // d + Q when u < z: then d wrapped and d + Q is the smaller.
  U = _mm256_min_epu32(d, _mm256_add_epi32(d, c.q));
  V = subIfGE(_mm256_add_epi32(u, z), c.q);
}

// The last butterfly of the signed transform: u = U and r = -V * w, both congruent and in
// (-Q/2, 3Q/2), give u - r and u - Q + r in (-2Q, 2Q), then reduced (kLazy: taken into
// [0, 2Q), a negative x as x + 2Q).
template <bool kLazy>
LATTICE_AVX2_INLINE void fwdSignedLast(__m256i& U, __m256i& V, const mult& n, const consts& c) {
  const __m256i u = signedReduce(U, c);
  const __m256i r = shoupSigned(V, n, c);
  const __m256i a = _mm256_sub_epi32(u, r);
  const __m256i b = _mm256_add_epi32(_mm256_sub_epi32(u, c.q), r);
  if constexpr (kLazy) {
    U = _mm256_min_epu32(a, _mm256_add_epi32(a, c.q2));
    V = _mm256_min_epu32(b, _mm256_add_epi32(b, c.q2));
  } else {
    U = reduceFrom2Q(a, c);
    V = reduceFrom2Q(b, c);
  }
}

// The forward roots a mode multiplies by: the centred ones for Signed.
template <Fwd kMode>
LATTICE_AVX2_INLINE const nttShoupTable32& fwdRoots(const nttAvx2x32Tables& k) {
  return isSigned(kMode) ? k.forwardCentred : k.forward;
}
template <Fwd kMode>
LATTICE_AVX2_INLINE const nttShoupTable32& fwdLanes(const nttAvx2x32Tables& k, int st) {
  return isSigned(kMode) ? k.forwardLanesCentred[st] : k.forwardLanes[st];
}

// Backward butterfly: U + V minus 2Q if >= 2Q, and (U + 2Q - V) * w mod Q in [0, 2Q);
// words below 2Q in and out.
LATTICE_AVX2_INLINE void inv(__m256i& U, __m256i& V, const mult& w, const consts& c) {
  const __m256i d = _mm256_sub_epi32(_mm256_add_epi32(U, c.q2), V);
  U = subIfGE(_mm256_add_epi32(U, V), c.q2);
  V = shoupLazy(d, w, c);
}

// The same for words below a bound B (b: B in every lane; B below 2^31, at least every
// V): U + V uncorrected, below 2B, and (U + B - V) * w mod Q in [0, 2Q).
LATTICE_AVX2_INLINE void invGrowing(__m256i& U, __m256i& V, const mult& w, const consts& c, __m256i b) {
  const __m256i d = _mm256_sub_epi32(_mm256_add_epi32(U, b), V);
  U = _mm256_add_epi32(U, V);
  V = shoupLazy(d, w, c);
}

// The last backward butterfly with the factor NInv, for words below B (b; 2B at most
// 2^32): reduced outputs.
LATTICE_AVX2_INLINE void invLast(__m256i& U, __m256i& V, const mult& nInv, const mult& w1,
                                 const consts& c, __m256i b) {
  const __m256i d = _mm256_sub_epi32(_mm256_add_epi32(U, b), V);
  const __m256i x = _mm256_add_epi32(U, V);
  U = shoup(x, nInv, c);
  V = shoup(d, w1, c);
}

// The exchanges between the pairs of consecutive in-register stages: the odd 64-bit,
// 128-bit or 32-bit pieces of X with the even ones of Y.
LATTICE_AVX2_INLINE void swap64(__m256i& X, __m256i& Y) {
  const __m256i x = _mm256_unpacklo_epi64(X, Y);
  Y = _mm256_unpackhi_epi64(X, Y);
  X = x;
}

LATTICE_AVX2_INLINE void swap128(__m256i& X, __m256i& Y) {
  const __m256i x = _mm256_permute2x128_si256(X, Y, 0x20);
  Y = _mm256_permute2x128_si256(X, Y, 0x31);
  X = x;
}

LATTICE_AVX2_INLINE void swap32(__m256i& X, __m256i& Y) {
  const __m256i x = _mm256_blend_epi32(X, _mm256_slli_epi64(Y, 32), 0xAA);
  Y = _mm256_blend_epi32(_mm256_srli_epi64(X, 32), Y, 0xAA);
  X = x;
}

// Whether the forward stage with m groups corrects (unrolled schedule, before the last).
inline bool corrects(int m) { return m > 1 && std::countr_zero(unsigned(m)) % 2 == 0; }

// The 16-word blocks that the in-register stages run side by side (measured at N = 1024:
// 8 beats 4 and 16, four dependent stages per block leaving the processor waiting on the
// products otherwise).
constexpr int kSideBySide = 8;

// ---- forward ------------------------------------------------------------------------

// A digit row is read from its source row x: the digit of eight words is
// (x >> shift) & mask on their 32-bit lanes, a count of 32 or more giving 0.
struct digitRow {
  const uint64_t* x;
  __m128i shift;
  __m256i mask;
};

// The words of p1 (checked) or of the buffer.
LATTICE_AVX2_INLINE __m256i loadAny(const uint64_t* p, checkedLoad& r) { return r.load(p); }
LATTICE_AVX2_INLINE __m256i loadAny(const uint32_t* p, checkedLoad&) { return load32(p); }

// The words at offset i of kRows sources. The digit rows of one call share their source
// row, read once for all of them.
template <int kRows, typename Src>
LATTICE_AVX2_INLINE void loadRows(const Src (&src)[kRows], int i, checkedLoad& r, __m256i (&v)[kRows]) {
  for (int u = 0; u < kRows; ++u) v[u] = loadAny(src[u] + i, r);
}
template <int kRows>
LATTICE_AVX2_INLINE void loadRows(const digitRow (&src)[kRows], int i, checkedLoad& r, __m256i (&v)[kRows]) {
  const __m256i x = r.load(src[0].x + i);
  // One mask for all rows (the rows of a call share it).
  const __m256i mask = src[0].mask;
  for (int u = 0; u < kRows; ++u) v[u] = _mm256_and_si256(_mm256_srl_epi32(x, src[u].shift), mask);
}

// The first stage (m = 1, t = N/2, no correction) of kRows transforms side by side, src[r]
// (p1 or a digit row) into buf[r]; the words read are checked by r.
template <Fwd kMode, int kRows, typename Src>
LATTICE_AVX2_INLINE void forwardFirst(const Src (&src)[kRows], uint32_t* const (&buf)[kRows],
                                      const nttAvx2x32Tables& k, const consts& c, checkedLoad& r,
                                      PrefetchStream* pf) {
  const int t = k.N / 2;
  const mult n = bcastMult(fwdRoots<kMode>(k), 1);
  for (int i = 0; i < t; i += 8) {
    if (pf) pf->Step();
    __m256i U[kRows], V[kRows];
    loadRows(src, i, r, U);
    loadRows(src, i + t, r, V);
    for (int u = 0; u < kRows; ++u) fwd<kMode, false>(U[u], V[u], n, c);
    for (int u = 0; u < kRows; ++u) {
      store32(buf[u] + i, U[u]);
      store32(buf[u] + i + t, V[u]);
    }
  }
}

// Stages (m, t) and (2m, t/2) in one pass, t >= 32, of kRows transforms side by side (their
// products are independent, so the processor overlaps their chains), src[r] (p1, a digit
// row or the buffer) into buf[r]; the words read from a row are checked by r.
template <Fwd kMode, bool kC1, bool kC2, int kRows, typename Src>
LATTICE_AVX2_INLINE void forwardRadix4(const Src (&src)[kRows], uint32_t* const (&buf)[kRows], int m, int t,
                                       const nttAvx2x32Tables& k, const consts& c, checkedLoad& r,
                                       PrefetchStream* pf) {
  const int h = t / 2;
  for (int j = 0; j < m; ++j) {
    const nttShoupTable32& roots = fwdRoots<kMode>(k);
    const mult n = bcastMult(roots, m + j);
    const mult n0 = bcastMult(roots, 2 * m + 2 * j);
    const mult n1 = bcastMult(roots, 2 * m + 2 * j + 1);
    for (int i = 0; i < h; i += 8) {
      if (pf) pf->Step();
      __m256i a0[kRows], a1[kRows], a2[kRows], a3[kRows];
      const int x = 2 * t * j + i;
      loadRows(src, x, r, a0);
      loadRows(src, x + h, r, a1);
      loadRows(src, x + t, r, a2);
      loadRows(src, x + t + h, r, a3);
      for (int u = 0; u < kRows; ++u) fwd<kMode, kC1>(a0[u], a2[u], n, c);
      for (int u = 0; u < kRows; ++u) fwd<kMode, kC1>(a1[u], a3[u], n, c);
      for (int u = 0; u < kRows; ++u) fwd<kMode, kC2>(a0[u], a1[u], n0, c);
      for (int u = 0; u < kRows; ++u) fwd<kMode, kC2>(a2[u], a3[u], n1, c);
      for (int u = 0; u < kRows; ++u) {
        uint32_t* y = buf[u] + 2 * t * j;
        store32(y + i, a0[u]);
        store32(y + i + h, a1[u]);
        store32(y + i + t, a2[u]);
        store32(y + i + t + h, a3[u]);
      }
    }
  }
}

// One stage (m, t), t >= 8, of kRows transforms side by side in their buffers, without
// corrections: the passes of the signed transforms, whose fewer live words per round (than
// forwardRadix4's) keep them in registers. pf is asked for a step every other round.
template <Fwd kMode, int kRows>
LATTICE_AVX2_INLINE void forwardRadix2(uint32_t* const (&buf)[kRows], int m, int t, const nttAvx2x32Tables& k,
                                       const consts& c, PrefetchStream* pf) {
  int round = 0;
  for (int j = 0; j < m; ++j) {
    const mult n = bcastMult(fwdRoots<kMode>(k), m + j);
    for (int i = 0; i < t; i += 8, ++round) {
      if (pf && round % 2 == 0) pf->Step();
      __m256i U[kRows], V[kRows];
      for (int u = 0; u < kRows; ++u) {
        U[u] = load32(buf[u] + 2 * t * j + i);
        V[u] = load32(buf[u] + 2 * t * j + i + t);
      }
      for (int u = 0; u < kRows; ++u) fwd<kMode, false>(U[u], V[u], n, c);
      for (int u = 0; u < kRows; ++u) {
        store32(buf[u] + 2 * t * j + i, U[u]);
        store32(buf[u] + 2 * t * j + i + t, V[u]);
      }
    }
  }
}

// Stages t = 8, 4, 2, 1 on 16-word blocks, buf[r] into p2[r]; the last corrects. Each
// step runs on kBlocks blocks of each of kRows rows side by side; the rows of one block
// share its roots.
template <Fwd kMode, bool kC8, bool kC4, bool kC2, int kRows, int kBlocks>
LATTICE_AVX2_INLINE void forwardTailBlocks(const uint32_t* const (&buf)[kRows], uint64_t* const (&p2)[kRows],
                                           int b0, const nttAvx2x32Tables& k, const consts& c) {
  // Unit u: block b0 + u / kRows of row u % kRows.
  constexpr int kUnits = kRows * kBlocks;
  __m256i X[kUnits], Y[kUnits];
  for (int u = 0; u < kUnits; ++u) {
    X[u] = load32(buf[u % kRows] + 16 * (b0 + u / kRows));
    Y[u] = load32(buf[u % kRows] + 16 * (b0 + u / kRows) + 8);
  }
  for (int u = 0; u < kUnits; ++u) {
    fwd<kMode, kC8>(X[u], Y[u], bcastMult(fwdRoots<kMode>(k), k.N / 16 + b0 + u / kRows), c);
  }
  for (int u = 0; u < kUnits; ++u) swap64(X[u], Y[u]);
  for (int u = 0; u < kUnits; ++u) fwd<kMode, kC4>(X[u], Y[u], laneMult(fwdLanes<kMode>(k, 0), 8 * (b0 + u / kRows)), c);
  for (int u = 0; u < kUnits; ++u) swap128(X[u], Y[u]);
  for (int u = 0; u < kUnits; ++u) fwd<kMode, kC2>(X[u], Y[u], laneMult(fwdLanes<kMode>(k, 1), 8 * (b0 + u / kRows)), c);
  for (int u = 0; u < kUnits; ++u) swap32(X[u], Y[u]);
  for (int u = 0; u < kUnits; ++u) {
    const mult n = laneMult(fwdLanes<kMode>(k, 2), 8 * (b0 + u / kRows));
    if constexpr (kMode == Fwd::Exact) {
      fwd<kMode, true>(X[u], Y[u], n, c);
    } else if constexpr (isSigned(kMode)) {
      fwdSignedLast<kMode == Fwd::SignedLazy>(X[u], Y[u], n, c);
    } else {
      fwdReduced(X[u], Y[u], n, c);
    }
  }
  // X holds the words 0 2 8 10 | 4 6 12 14 and Y the word above each: interleaved, words
  // 0-3 | 4-7 and 8-11 | 12-15, widened half by half.
  for (int u = 0; u < kUnits; ++u) {
    uint64_t* y = p2[u % kRows] + 16 * (b0 + u / kRows);
    const __m256i lo = _mm256_unpacklo_epi32(X[u], Y[u]);
    const __m256i hi = _mm256_unpackhi_epi32(X[u], Y[u]);
    store64(y, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(lo)));
    store64(y + 4, _mm256_cvtepu32_epi64(_mm256_extracti128_si256(lo, 1)));
    store64(y + 8, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(hi)));
    store64(y + 12, _mm256_cvtepu32_epi64(_mm256_extracti128_si256(hi, 1)));
  }
}

// The 16-word blocks of each row that a round of the tail takes.
constexpr int tailBlocks(int rows) { return kSideBySide / rows > 0 ? kSideBySide / rows : 1; }

template <Fwd kMode, bool kC8, bool kC4, bool kC2, int kRows>
LATTICE_AVX2_INLINE void forwardTail(const uint32_t* const (&buf)[kRows], uint64_t* const (&p2)[kRows],
                                     const nttAvx2x32Tables& k, const consts& c, PrefetchStream* pf) {
  constexpr int kBlocks = tailBlocks(kRows);
  const int blocks = k.N / 16;
  int b = 0;
  for (; b + kBlocks <= blocks; b += kBlocks) {
    if (pf) pf->Step();
    forwardTailBlocks<kMode, kC8, kC4, kC2, kRows, kBlocks>(buf, p2, b, k, c);
  }
  for (; b < blocks; ++b) forwardTailBlocks<kMode, kC8, kC4, kC2, kRows, 1>(buf, p2, b, k, c);
}

// kRows transforms side by side, src[r] into p2[r] (a source a row of words below 4Q, or
// a digit row of a source row below 2^32); false, with nothing written, when a word read
// fails r's check. pf, when given, is asked for all its lines in steps spread over the
// passes (at N = 1024 and three rows, one step in each of the 128 loop rounds).
template <Fwd kMode, int kRows, typename Src>
LATTICE_AVX2_INLINE bool forwardRows(const nttAvx2x32Tables& k, const Src (&src)[kRows],
                                     uint64_t* const (&p2)[kRows], checkedLoad r, PrefetchStream* pf = nullptr) {
  alignas(64) uint32_t bufs[kRows][kMaxN];
  uint32_t* buf[kRows];
  const uint32_t* in[kRows];
  for (int u = 0; u < kRows; ++u) {
    buf[u] = bufs[u];
    in[u] = bufs[u];
  }
  const consts c = makeConsts(k);
  const int N = k.N;
  int m = 1;
  int t = N / 2;
  // The signed transforms: the first stage from the sources, then one stage a pass down to
  // t = 16 (measured faster than two a pass on three rows, which run out of registers).
  // Their steps of pf: every round of the first pass and of the tail, every other round of
  // the passes between.
  if constexpr (isSigned(kMode)) {
    if (pf) {
      const int passes = std::countr_zero(unsigned(N)) - 5;
      pf->Pace(static_cast<size_t>(N / 16 + passes * N / 32 + N / 16 / tailBlocks(kRows)));
    }
    forwardFirst<kMode>(src, buf, k, c, r, pf);
    if (!r.ok()) return false;
    for (t /= 2, m = 2; t >= 16; m *= 2, t /= 2) forwardRadix2<kMode, kRows>(buf, m, t, k, c, pf);
    forwardTail<kMode, false, false, false>(in, p2, k, c, pf);
    return true;
  }
  if (pf) pf->Pace(static_cast<size_t>(N) / 8);
  // The stages t = N/2 .. 16 two at a time, the odd one first; the first never corrects.
  if ((std::countr_zero(unsigned(N)) - 4) % 2 == 1) {
    forwardFirst<kMode>(src, buf, k, c, r, pf);
    m = 2;
    t /= 2;
  } else {
    forwardRadix4<kMode, false, false>(src, buf, m, t, k, c, r, pf);
    m = 4;
    t /= 4;
  }
  if (!r.ok()) return false;
  // Pairs (m, 2m) correct as (yes, no) for m = 4^k and (no, yes) for m = 2 * 4^k.
  for (; t >= 32; m *= 4, t /= 4) {
    if (corrects(m)) {
      forwardRadix4<kMode, true, false>(in, buf, m, t, k, c, r, pf);
    } else {
      forwardRadix4<kMode, false, true>(in, buf, m, t, k, c, r, pf);
    }
  }
  // m = N/16 >= 2: the stages t = 8, 4, 2 correct as (yes, no, yes) or (no, yes, no).
  if (corrects(m)) {
    forwardTail<kMode, true, false, true>(in, p2, k, c, pf);
  } else {
    forwardTail<kMode, false, true, false>(in, p2, k, c, pf);
  }
  return true;
}

template <Fwd kMode>
bool forwardAll(const nttAvx2x32Tables& k, const uint64_t* p1, uint64_t* p2) {
  const uint64_t* const src[1] = {p1};
  uint64_t* const out[1] = {p2};
  return forwardRows<kMode, 1>(k, src, out, checkBelow(4 * uint64_t{k.Q}));
}

// Whether the signed stages keep the words of digit rows (at most mask) within (-2^31,
// 2^31): each of the log2(N) - 1 stages before the last, which reduces, moves a word by
// less than 1.5Q.
bool signedDigitsFit(const nttAvx2x32Tables& k, uint32_t mask) {
  const uint64_t stages = static_cast<uint64_t>(std::countr_zero(unsigned(k.N))) - 1;
  return mask + (3 * stages * k.Q + 1) / 2 < (uint64_t{1} << 31);
}

// The reduced transforms of digits firstDigit .. firstDigit + kRows - 1 of the row x into
// digits[0 .. kRows - 1], side by side (lazy: congruent words below 2Q will do); false,
// with nothing written, when a word of x is 2^32 or more.
template <int kRows>
bool forwardDigitRows(const nttAvx2x32Tables& k, const uint64_t* x, int w, uint32_t mask,
                      size_t firstDigit, uint64_t* const* digits, PrefetchStream* pf, bool lazy) {
  digitRow src[kRows];
  uint64_t* out[kRows];
  for (int u = 0; u < kRows; ++u) {
    src[u] = {x, _mm_cvtsi32_si128(digitShift(w, firstDigit + u)), bcast(mask)};
    out[u] = digits[u];
  }
  const checkedLoad r = checkBelow(uint64_t{1} << 32);
  if (!signedDigitsFit(k, mask)) return forwardRows<Fwd::Reduced, kRows>(k, src, out, r, pf);
  if (lazy) return forwardRows<Fwd::SignedLazy, kRows>(k, src, out, r, pf);
  return forwardRows<Fwd::Signed, kRows>(k, src, out, r, pf);
}

// ---- backward -----------------------------------------------------------------------

// Stages t = 1, 2, 4, 8 on 16-word blocks, p1 into the buffer, kBlocks blocks side by side
// (as in forwardTailBlocks); the words read are checked by r.
template <int kBlocks>
LATTICE_AVX2_INLINE void backwardHeadBlocks(const uint64_t* p1, uint32_t* buf, int b0, const nttAvx2x32Tables& k,
                                            const consts& c, checkedLoad& r) {
  __m256i X[kBlocks], Y[kBlocks];
  for (int u = 0; u < kBlocks; ++u) {
    const uint64_t* x = p1 + 16 * (b0 + u);
    // Words 0-7 and 8-15 in order, then the pairs of t = 1: X the words 0 2 8 10 | 4 6 12
    // 14, Y the odd ones (as forwardTailBlocks leaves them).
    const __m256i lo = _mm256_permute4x64_epi64(r.load(x), 0xD8);
    const __m256i hi = _mm256_permute4x64_epi64(r.load(x + 8), 0xD8);
    X[u] = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(lo), _mm256_castsi256_ps(hi), 0x88));
    Y[u] = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(lo), _mm256_castsi256_ps(hi), 0xDD));
  }
  for (int u = 0; u < kBlocks; ++u) inv(X[u], Y[u], laneMult(k.backwardLanes[2], 8 * (b0 + u)), c);
  for (int u = 0; u < kBlocks; ++u) swap32(X[u], Y[u]);
  for (int u = 0; u < kBlocks; ++u) inv(X[u], Y[u], laneMult(k.backwardLanes[1], 8 * (b0 + u)), c);
  for (int u = 0; u < kBlocks; ++u) swap128(X[u], Y[u]);
  for (int u = 0; u < kBlocks; ++u) inv(X[u], Y[u], laneMult(k.backwardLanes[0], 8 * (b0 + u)), c);
  for (int u = 0; u < kBlocks; ++u) swap64(X[u], Y[u]);
  for (int u = 0; u < kBlocks; ++u) inv(X[u], Y[u], bcastMult(k.backward, k.N / 16 + b0 + u), c);
  for (int u = 0; u < kBlocks; ++u) {
    store32(buf + 16 * (b0 + u), X[u]);
    store32(buf + 16 * (b0 + u) + 8, Y[u]);
  }
}

// The head of the backward transform, p1 into the buffer; false when a word of p1 is at or
// above 2Q.
bool backwardHead(const uint64_t* p1, uint32_t* buf, const nttAvx2x32Tables& k, const consts& c) {
  checkedLoad r = checkBelow(2 * uint64_t{k.Q});
  const int blocks = k.N / 16;
  int b = 0;
  // Six blocks side by side, then four (measured at N = 1024: six beat four and eight).
  for (; b + 6 <= blocks; b += 6) backwardHeadBlocks<6>(p1, buf, b, k, c, r);
  for (; b + 4 <= blocks; b += 4) backwardHeadBlocks<4>(p1, buf, b, k, c, r);
  for (; b < blocks; ++b) backwardHeadBlocks<1>(p1, buf, b, k, c, r);
  return r.ok();
}

// The last stage t = N/2 with NInv, the buffer (words below bound) into p2.
void backwardLast(const uint32_t* buf, uint64_t* p2, const nttAvx2x32Tables& k, const consts& c,
                  uint32_t bound) {
  const int t = k.N / 2;
  const __m256i ns = bcast(k.nInvS), ws = bcast(k.w1nInvS), b = bcast(bound);
  const mult nInv{bcast(k.nInv), ns, ns}, w1{bcast(k.w1nInv), ws, ws};
  for (int i = 0; i < t; i += 8) {
    __m256i U = load32(buf + i), V = load32(buf + i + t);
    invLast(U, V, nInv, w1, c, b);
    storeWide(p2 + i, U);
    storeWide(p2 + i + t, V);
  }
}

// The stage t (g = N / 2t groups), t >= 8 * kV, in the buffer, kV vectors of each half
// side by side; words below 2Q stay so (bound 0), or words below bound go uncorrected.
template <int kV>
LATTICE_AVX2_INLINE void backwardRadix2(uint32_t* buf, int g, int t, const nttAvx2x32Tables& k, const consts& c,
                                        uint32_t bound) {
  const __m256i b = bcast(bound);
  for (int j = 0; j < g; ++j) {
    const mult r = bcastMult(k.backward, g + j);
    uint32_t* x = buf + 2 * t * j;
    for (int i0 = 0; i0 < t; i0 += 8 * kV) {
      __m256i U[kV], V[kV];
      for (int u = 0; u < kV; ++u) {
        U[u] = load32(x + i0 + 8 * u);
        V[u] = load32(x + i0 + 8 * u + t);
      }
      if (bound == 0) {
        for (int u = 0; u < kV; ++u) inv(U[u], V[u], r, c);
      } else {
        for (int u = 0; u < kV; ++u) invGrowing(U[u], V[u], r, c, b);
      }
      for (int u = 0; u < kV; ++u) {
        store32(x + i0 + 8 * u, U[u]);
        store32(x + i0 + 8 * u + t, V[u]);
      }
    }
  }
}

// False, with nothing written, when a word of p1 is at or above 2Q.
bool backwardAll(const nttAvx2x32Tables& k, const uint64_t* p1, uint64_t* p2) {
  alignas(64) uint32_t buf[kMaxN];
  const consts c = makeConsts(k);
  const int N = k.N;
  if (!backwardHead(p1, buf, k, c)) return false;
  // The stages t = 16 .. N/4 one a pass, four vectors of each half side by side (measured
  // at N = 1024 faster than two stages a pass with two); the last stage folds NInv and
  // writes p2. The last passes before it leave their sums uncorrected, each doubling the
  // bound of the words from 2Q, as long as the last stage's sums stay within 32 bits: the
  // last stage's products reduce any word.
  const int passes = std::countr_zero(unsigned(N)) - 5;
  int growing = 0;
  while (growing < passes && (uint64_t{k.Q} << (growing + 3)) <= (uint64_t{1} << 32)) ++growing;
  uint64_t bound = 2 * uint64_t{k.Q};
  for (int t = 16, pass = 0; 2 * t < N; t *= 2, ++pass) {
    const bool grows = pass >= passes - growing;
    const auto b = static_cast<uint32_t>(grows ? bound : 0);
    if (t == 16) {
      backwardRadix2<2>(buf, N / (2 * t), t, k, c, b);
    } else {
      backwardRadix2<4>(buf, N / (2 * t), t, k, c, b);
    }
    if (grows) bound *= 2;
  }
  backwardLast(buf, p2, k, c, static_cast<uint32_t>(bound));
  return true;
}

}  // namespace

bool nttAvx2x32Forward(const nttAvx2x32Tables& k, const uint64_t* p1, uint64_t* p2, bool reduce) {
  return reduce ? forwardAll<Fwd::Reduced>(k, p1, p2) : forwardAll<Fwd::Exact>(k, p1, p2);
}

bool nttAvx2x32Backward(const nttAvx2x32Tables& k, const uint64_t* p1, uint64_t* p2) {
  return backwardAll(k, p1, p2);
}

bool nttAvx2x32ForwardDigits(const nttAvx2x32Tables& k, const uint64_t* x, int w, uint64_t mask,
                             size_t firstDigit, uint64_t* const* digits, size_t count,
                             PrefetchStream* pf, bool lazy) {
  if (mask >= 4 * uint64_t{k.Q}) return false;
  const auto m32 = static_cast<uint32_t>(mask);
  return nttDigitRowsInGroups(count, [&](auto rows, size_t j) {
    return forwardDigitRows<decltype(rows)::value>(k, x, w, m32, firstDigit + j, digits + j, pf, lazy);
  });
}

}  // namespace lattice::ring
