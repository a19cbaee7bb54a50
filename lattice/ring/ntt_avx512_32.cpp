// AVX-512 kernels of the standard transform on sixteen 32-bit lanes (Q < 2^29,
// 32 <= N <= 4096).
//
// Every word of the scalar kernels stays below 8Q < 2^32 (forward inputs below 4Q,
// backward inputs below 2Q), so the row is narrowed to 32-bit words in a stack buffer on
// the first pass and widened again on the last; the stages between work on the buffer.
//
// Products with a root are 32-bit Shoup multiplications (shoupLazy): for V < 2^32 and a
// multiplier v < Q held with s = floor(v * 2^32 / Q), est = floor(V * s / 2^32) is at most
// one below floor(V * v / Q), so V * v - est * Q lies in [0, 2Q) and its low 32 bits are
// the value. The high halves come from _mm512_mul_epu32 on the even and the odd lanes, the
// low halves from _mm512_mullo_epi32.
//
// ForwardLazy must give the scalar kernels' lazy words: their butterfly adds
// V' = MRedLazy(V, W) in (0, Q], congruent to V * w (w the plain root); here V' = Q - z
// with z = (-V * w) mod Q, the reduced product with the negated root, so the outputs are
// U + Q - z and U + Q + z, under the same correction schedule. Forward needs only the
// residues: its butterflies take the lazy product (outputs U + 2Q - z and U + z, z in
// [0, 2Q), within the same bounds) and its last stage reduces. Backward keeps every word
// below 2Q and folds NInv into its last stage, as the scalar kernel does.
//
// The digit transforms (nttAvx512x32ForwardDigits) run the forward kernel on four digits
// of the source row at a time, every pass working on the four rows side by side: their
// products are independent, so the processor overlaps them, and the rows share the roots
// each pass loads. The first stage reads and narrows the source words once for the four
// digits and extracts each digit as it goes. The stages are inlined into each transform,
// so that the plain transform is the code it is alone.
//
// The stages of half-size 8, 4, 2 and 1 run in registers on 32-word blocks, with root
// vectors laid out per lane in advance; two-source permutations move the words between
// the lane layouts of consecutive stages.
#include "lattice/ring/ntt_avx512_32.h"

#include <immintrin.h>

#include <array>
#include <bit>
#include <vector>

#include "lattice/ring/cpu_features.h"
#include "lattice/ring/digit_kernels.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/ntt_kernels.h"
#include "lattice/ring/prefetch_stream.h"

#define LATTICE_AVX512F_INLINE __attribute__((always_inline)) inline

namespace lattice::ring {

namespace {

constexpr int kMaxN = 4096;
constexpr uint64_t kModulusBound = uint64_t{1} << 29;

using shoupTable = nttShoupTable32;

// The position in a 32-word block of the U word of lane l in the stage of half-size t.
constexpr int uPos(int l, int t) { return (l / t) * 2 * t + l % t; }

}  // namespace

struct nttAvx512x32Tables : nttShoupRoots32 {
  int N = 0;
  uint32_t Q = 0;
  // Per lane, sixteen entries per 32-word block, for t = 8, 4, 2, 1 (index log2(8 / t)).
  shoupTable forwardLanes[4], backwardLanes[4];
};

std::shared_ptr<const nttAvx512x32Tables> newNTTAvx512x32Tables(const NTTTable& table, int N,
                                                                uint64_t q,
                                                                uint64_t mredconstant) {
  if (!nttAvx512x32Supported() || q >= kModulusBound || q < 3 || N < 32 || N > kMaxN ||
      table.RootsForward.size() < static_cast<size_t>(N) ||
      table.RootsBackward.size() < static_cast<size_t>(N)) {
    return nullptr;
  }
  auto k = std::make_shared<nttAvx512x32Tables>();
  k->N = N;
  k->Q = static_cast<uint32_t>(q);
  k->derive(table, N, q, mredconstant);
  for (int st = 0; st < 4; ++st) {
    const int t = 8 >> st;
    const int m = N / (2 * t);
    for (int b = 0; b < N / 32; ++b) {
      for (int l = 0; l < 16; ++l) {
        const int j = (32 * b + uPos(l, t)) / (2 * t);
        k->forwardLanes[st].push(nttNegatedRoot(table.RootsForward[m + j], q, mredconstant), q);
        k->backwardLanes[st].push(nttPlainRoot(table.RootsBackward[m + j], q, mredconstant), q);
      }
    }
  }
  return k;
}

namespace {

struct consts {
  __m512i q, q2, q4;
};

// A multiplier with its quotient, and the quotient moved to the even lanes for the
// products of the odd lanes (a broadcast needs no move).
struct mult {
  __m512i w, s, sOdd;
};

LATTICE_AVX512F_INLINE __m512i bcast(uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }

LATTICE_AVX512F_INLINE consts makeConsts(uint32_t Q) {
  return {bcast(Q), bcast(2 * Q), bcast(4 * Q)};
}

LATTICE_AVX512F_INLINE mult bcastMult(const shoupTable& t, int i) {
  const __m512i s = bcast(t.s[i]);
  return {bcast(t.w[i]), s, s};
}

LATTICE_AVX512F_INLINE __m512i load32(const uint32_t* p) { return _mm512_load_si512(p); }

LATTICE_AVX512F_INLINE void store32(uint32_t* p, __m512i v) { _mm512_store_si512(p, v); }

LATTICE_AVX512F_INLINE mult laneMult(const shoupTable& t, int i) {
  return {load32(t.w.data() + i), load32(t.s.data() + i), load32(t.sOdd.data() + i)};
}

// Sixteen words narrowed to 32-bit lanes, the words at or above limit flagged in over (the
// range check of the inputs rides on the first pass, which writes only the buffer), and
// back to 64-bit words.
LATTICE_AVX512F_INLINE __m512i loadWideChecked(const uint64_t* p, __m512i limit, __mmask8& over) {
  const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 8);
  over |= static_cast<__mmask8>(_mm512_cmpge_epu64_mask(a, limit) | _mm512_cmpge_epu64_mask(b, limit));
  const __m256i lo = _mm512_cvtepi64_epi32(a);
  const __m256i hi = _mm512_cvtepi64_epi32(b);
  return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

LATTICE_AVX512F_INLINE void storeWide(uint64_t* p, __m512i v) {
  _mm512_storeu_si512(p, _mm512_cvtepu32_epi64(_mm512_castsi512_si256(v)));
  _mm512_storeu_si512(p + 8, _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(v, 1)));
}

// x - c if x >= c, else x (32-bit words): when x < c the difference wraps above x.
LATTICE_AVX512F_INLINE __m512i subIfGE(__m512i x, __m512i c) {
  return _mm512_min_epu32(x, _mm512_sub_epi32(x, c));
}

// V * v mod Q in [0, 2Q).
LATTICE_AVX512F_INLINE __m512i shoupLazy(__m512i V, const mult& m, const consts& c) {
  const __m512i even = _mm512_mul_epu32(V, m.s);
  const __m512i odd = _mm512_mul_epu32(_mm512_srli_epi64(V, 32), m.sOdd);
  // The high halves: in place for the odd lanes, swapped down for the even ones.
  const __m512i est = _mm512_mask_shuffle_epi32(odd, 0x5555, even, _MM_PERM_CDAB);
  return _mm512_sub_epi32(_mm512_mullo_epi32(V, m.w), _mm512_mullo_epi32(est, c.q));
}

// The same, reduced to [0, Q).
LATTICE_AVX512F_INLINE __m512i shoup(__m512i V, const mult& m, const consts& c) {
  return subIfGE(shoupLazy(V, m, c), c.q);
}

// Forward butterfly with the negated root. kExact: the ForwardLazy words; otherwise only
// the residues, within the same bounds.
template <bool kExact, bool kCorrect>
LATTICE_AVX512F_INLINE void fwd(__m512i& U, __m512i& V, const mult& n, const consts& c) {
  if constexpr (kCorrect) U = subIfGE(U, c.q4);
  if constexpr (kExact) {
    const __m512i z = shoup(V, n, c);
    const __m512i T = _mm512_add_epi32(U, c.q);
    U = _mm512_sub_epi32(T, z);
    V = _mm512_add_epi32(T, z);
  } else {
    const __m512i z = shoupLazy(V, n, c);
    V = _mm512_add_epi32(U, z);
    U = _mm512_sub_epi32(_mm512_add_epi32(U, c.q2), z);
  }
}

// The last forward butterfly of Forward: U mod Q from below 8Q, then the butterfly modulo
// Q on reduced values (u - z and u + z, z = (-V * w) mod Q).
LATTICE_AVX512F_INLINE void fwdReduced(__m512i& U, __m512i& V, const mult& n, const consts& c) {
  const __m512i u = subIfGE(subIfGE(subIfGE(U, c.q4), c.q2), c.q);
  const __m512i z = shoup(V, n, c);
  const __m512i d = _mm512_sub_epi32(u, z);
  // d + Q when u < z: then d wrapped and d + Q is the smaller.
  U = _mm512_min_epu32(d, _mm512_add_epi32(d, c.q));
  V = subIfGE(_mm512_add_epi32(u, z), c.q);
}

// Backward butterfly: U + V minus 2Q if >= 2Q, and (U + 2Q - V) * w mod Q in [0, 2Q);
// words below 2Q in and out.
LATTICE_AVX512F_INLINE void inv(__m512i& U, __m512i& V, const mult& w, const consts& c) {
  const __m512i d = _mm512_sub_epi32(_mm512_add_epi32(U, c.q2), V);
  U = subIfGE(_mm512_add_epi32(U, V), c.q2);
  V = shoupLazy(d, w, c);
}

// The last backward butterfly with the factor NInv: reduced outputs.
LATTICE_AVX512F_INLINE void invLast(__m512i& U, __m512i& V, const mult& nInv, const mult& w1,
                                    const consts& c) {
  const __m512i d = _mm512_sub_epi32(_mm512_add_epi32(U, c.q2), V);
  const __m512i x = _mm512_add_epi32(U, V);
  U = shoup(x, nInv, c);
  V = shoup(d, w1, c);
}

// Whether the forward stage with m groups corrects (unrolled schedule, before the last).
inline bool corrects(int m) { return m > 1 && std::countr_zero(unsigned(m)) % 2 == 0; }

// The stages of half-size 8, 4, 2, 1 work on a 32-word block as a pair (X, Y): lane l of
// X holds the U word of butterfly l, lane l of Y its V word. Each permutation below is a
// two-source index vector (bit 4 picks the second source): from memory order (A: words
// 0-15, B: 16-31) into the pairs of one stage, from the pairs of one stage straight into
// those of the next (forward t -> t/2, backward t -> 2t), and from the pairs back to
// memory order.

// Where word p of the block sits in the pairs of the stage of half-size t.
constexpr int pairLoc(int p, int t) {
  return (p % (2 * t) < t ? 0 : 16) + (p / (2 * t)) * t + p % t;
}

// Index vectors for the U and V lanes of stage t, reading words whose location is given by
// the stage from (0: memory order).
constexpr std::array<int, 32> pairIndices(int t, int from) {
  std::array<int, 32> r{};
  for (int l = 0; l < 16; ++l) {
    const int pu = uPos(l, t), pv = uPos(l, t) + t;
    r[l] = from == 0 ? pu : pairLoc(pu, from);
    r[16 + l] = from == 0 ? pv : pairLoc(pv, from);
  }
  return r;
}

// Index vectors for memory order (A, B) from the pairs of stage t.
constexpr std::array<int, 32> memoryIndices(int t) {
  std::array<int, 32> r{};
  for (int p = 0; p < 32; ++p) r[p] = pairLoc(p, t);
  return r;
}

// Index vectors for the four 8-word rows of the block in 64-bit words from the pairs of
// stage t: word p in the even lanes, the odd lanes zeroed by the mask.
constexpr std::array<int, 64> wideIndices(int t) {
  std::array<int, 64> r{};
  for (int p = 0; p < 32; ++p) r[(p / 8) * 16 + 2 * (p % 8)] = pairLoc(p, t);
  return r;
}

struct permTables {
  std::array<int, 32> fwdIn8, fwd4, fwd2, fwd1;
  std::array<int, 64> fwdOutWide;
  std::array<int, 32> bwd2, bwd4, bwd8, bwdOut8;
};

constexpr permTables kPerm = {pairIndices(8, 0),  pairIndices(4, 8), pairIndices(2, 4),
                              pairIndices(1, 2),  wideIndices(1),
                              pairIndices(2, 1),  pairIndices(4, 2), pairIndices(8, 4),
                              memoryIndices(8)};

struct perm2 {
  __m512i lo, hi;
};

LATTICE_AVX512F_INLINE perm2 loadPerm(const std::array<int, 32>& a) {
  return {_mm512_loadu_si512(a.data()), _mm512_loadu_si512(a.data() + 16)};
}

// (X, Y) <- the two halves of p applied to the sources (X, Y).
LATTICE_AVX512F_INLINE void permute(__m512i& X, __m512i& Y, const perm2& p) {
  const __m512i x = _mm512_permutex2var_epi32(X, p.lo, Y);
  Y = _mm512_permutex2var_epi32(X, p.hi, Y);
  X = x;
}

// The 32-word blocks that the in-register stages run side by side (measured: 8 beats 4
// beats 2 at N = 1024).
constexpr int kSideBySide = 8;

// ---- forward ------------------------------------------------------------------------

// The range check of the words read from p1: those at or above limit flag over.
struct checkedLoad {
  __m512i limit;
  __mmask8 over = 0;
};

// A digit row is read from its source row x: the digit of sixteen words is
// (x >> shift) & mask on their 32-bit lanes, a count of 32 or more giving 0; a word at or
// above limit (2^32: its digits are not in the lanes) flags the load.
struct digitRow {
  const uint64_t* x;
  __m128i shift;
  __m512i mask, limit;
};

// The words of p1 (checked against 4Q) or of the buffer.
LATTICE_AVX512F_INLINE __m512i loadAny(const uint64_t* p, checkedLoad& r) {
  return loadWideChecked(p, r.limit, r.over);
}
LATTICE_AVX512F_INLINE __m512i loadAny(const uint32_t* p, checkedLoad&) { return load32(p); }

// The words at offset i of kRows sources. The digit rows of one call share their source
// row, read once for all of them.
template <int kRows, typename Src>
LATTICE_AVX512F_INLINE void loadRows(const Src (&src)[kRows], int i, checkedLoad& r, __m512i (&v)[kRows]) {
  for (int u = 0; u < kRows; ++u) v[u] = loadAny(src[u] + i, r);
}
template <int kRows>
LATTICE_AVX512F_INLINE void loadRows(const digitRow (&src)[kRows], int i, checkedLoad& r, __m512i (&v)[kRows]) {
  const __m512i x = loadWideChecked(src[0].x + i, src[0].limit, r.over);
  for (int u = 0; u < kRows; ++u) v[u] = _mm512_and_si512(_mm512_srl_epi32(x, src[u].shift), src[u].mask);
}

// The first stage (m = 1, t = N/2, no correction) of kRows transforms side by side, src[r]
// (p1 or a digit row) into buf[r]; false when a checked word is out of range (a word of p1
// at or above 4Q, of a digit row's source at or above 2^32).
template <bool kExact, int kRows, typename Src>
LATTICE_AVX512F_INLINE bool forwardFirst(const Src (&src)[kRows], uint32_t* const (&buf)[kRows],
                                         const nttAvx512x32Tables& k, const consts& c, PrefetchStream* pf) {
  const int t = k.N / 2;
  const mult n = bcastMult(k.forward, 1);
  checkedLoad r{_mm512_set1_epi64(4 * static_cast<long long>(k.Q))};
  for (int i = 0; i < t; i += 16) {
    if (pf) pf->Step();
    __m512i U[kRows], V[kRows];
    loadRows(src, i, r, U);
    loadRows(src, i + t, r, V);
    for (int u = 0; u < kRows; ++u) fwd<kExact, false>(U[u], V[u], n, c);
    for (int u = 0; u < kRows; ++u) {
      store32(buf[u] + i, U[u]);
      store32(buf[u] + i + t, V[u]);
    }
  }
  return r.over == 0;
}

// Stages (m, t) and (2m, t/2) in one pass, t >= 32, of kRows transforms side by side (their
// products are independent, so the processor overlaps their chains), src[r] (p1, a digit
// row or the buffer) into buf[r]; false when a checked word is out of range (as in
// forwardFirst).
template <bool kExact, bool kC1, bool kC2, int kRows, typename Src>
LATTICE_AVX512F_INLINE bool forwardRadix4(const Src (&src)[kRows], uint32_t* const (&buf)[kRows], int m,
                                          int t, const nttAvx512x32Tables& k, const consts& c, PrefetchStream* pf) {
  const int h = t / 2;
  checkedLoad r{_mm512_set1_epi64(4 * static_cast<long long>(k.Q))};
  for (int j = 0; j < m; ++j) {
    const mult n = bcastMult(k.forward, m + j);
    const mult n0 = bcastMult(k.forward, 2 * m + 2 * j);
    const mult n1 = bcastMult(k.forward, 2 * m + 2 * j + 1);
    for (int i = 0; i < h; i += 16) {
      if (pf) pf->Step();
      __m512i a0[kRows], a1[kRows], a2[kRows], a3[kRows];
      const int x = 2 * t * j + i;
      loadRows(src, x, r, a0);
      loadRows(src, x + h, r, a1);
      loadRows(src, x + t, r, a2);
      loadRows(src, x + t + h, r, a3);
      for (int u = 0; u < kRows; ++u) fwd<kExact, kC1>(a0[u], a2[u], n, c);
      for (int u = 0; u < kRows; ++u) fwd<kExact, kC1>(a1[u], a3[u], n, c);
      for (int u = 0; u < kRows; ++u) fwd<kExact, kC2>(a0[u], a1[u], n0, c);
      for (int u = 0; u < kRows; ++u) fwd<kExact, kC2>(a2[u], a3[u], n1, c);
      for (int u = 0; u < kRows; ++u) {
        uint32_t* y = buf[u] + 2 * t * j;
        store32(y + i, a0[u]);
        store32(y + i + h, a1[u]);
        store32(y + i + t, a2[u]);
        store32(y + i + t + h, a3[u]);
      }
    }
  }
  return r.over == 0;
}

// Stages t = 8, 4, 2, 1 on 32-word blocks, buf[r] into p2[r]; the last corrects. Each
// step runs on kBlocks blocks of each of kRows rows side by side, so that the processor
// overlaps their chains of dependent products; the rows of one block share its roots.
template <bool kExact, bool kC8, bool kC4, bool kC2, int kRows, int kBlocks>
LATTICE_AVX512F_INLINE void forwardTailBlocks(const uint32_t* const (&buf)[kRows], uint64_t* const (&p2)[kRows],
                                              int b0, const nttAvx512x32Tables& k, const consts& c,
                                              const perm2 (&to)[4], const __m512i (&out)[4]) {
  // Unit u: block b0 + u / kRows of row u % kRows.
  constexpr int kUnits = kRows * kBlocks;
  __m512i X[kUnits], Y[kUnits];
  for (int u = 0; u < kUnits; ++u) {
    X[u] = load32(buf[u % kRows] + 32 * (b0 + u / kRows));
    Y[u] = load32(buf[u % kRows] + 32 * (b0 + u / kRows) + 16);
    permute(X[u], Y[u], to[0]);
  }
  for (int u = 0; u < kUnits; ++u) fwd<kExact, kC8>(X[u], Y[u], laneMult(k.forwardLanes[0], 16 * (b0 + u / kRows)), c);
  for (int u = 0; u < kUnits; ++u) permute(X[u], Y[u], to[1]);
  for (int u = 0; u < kUnits; ++u) fwd<kExact, kC4>(X[u], Y[u], laneMult(k.forwardLanes[1], 16 * (b0 + u / kRows)), c);
  for (int u = 0; u < kUnits; ++u) permute(X[u], Y[u], to[2]);
  for (int u = 0; u < kUnits; ++u) fwd<kExact, kC2>(X[u], Y[u], laneMult(k.forwardLanes[2], 16 * (b0 + u / kRows)), c);
  for (int u = 0; u < kUnits; ++u) permute(X[u], Y[u], to[3]);
  for (int u = 0; u < kUnits; ++u) {
    if constexpr (kExact) {
      fwd<true, true>(X[u], Y[u], laneMult(k.forwardLanes[3], 16 * (b0 + u / kRows)), c);
    } else {
      fwdReduced(X[u], Y[u], laneMult(k.forwardLanes[3], 16 * (b0 + u / kRows)), c);
    }
  }
  // Back to memory order and to 64-bit words in one step per row.
  for (int u = 0; u < kUnits; ++u) {
    uint64_t* y = p2[u % kRows] + 32 * (b0 + u / kRows);
    for (int r = 0; r < 4; ++r) {
      _mm512_storeu_si512(y + 8 * r, _mm512_maskz_permutex2var_epi32(0x5555, X[u], out[r], Y[u]));
    }
  }
}

template <bool kExact, bool kC8, bool kC4, bool kC2, int kRows>
LATTICE_AVX512F_INLINE void forwardTail(const uint32_t* const (&buf)[kRows], uint64_t* const (&p2)[kRows],
                                        const nttAvx512x32Tables& k, const consts& c, PrefetchStream* pf) {
  const perm2 to[4] = {loadPerm(kPerm.fwdIn8), loadPerm(kPerm.fwd4), loadPerm(kPerm.fwd2),
                       loadPerm(kPerm.fwd1)};
  const int* wide = kPerm.fwdOutWide.data();
  const __m512i out[4] = {_mm512_loadu_si512(wide), _mm512_loadu_si512(wide + 16),
                          _mm512_loadu_si512(wide + 32), _mm512_loadu_si512(wide + 48)};
  constexpr int kBlocks = kSideBySide / kRows > 0 ? kSideBySide / kRows : 1;
  const int blocks = k.N / 32;
  int b = 0;
  for (; b + kBlocks <= blocks; b += kBlocks) {
    if (pf) pf->Step();
    forwardTailBlocks<kExact, kC8, kC4, kC2, kRows, kBlocks>(buf, p2, b, k, c, to, out);
  }
  for (; b < blocks; ++b) forwardTailBlocks<kExact, kC8, kC4, kC2, kRows, 1>(buf, p2, b, k, c, to, out);
}

// kRows transforms side by side, src[r] into p2[r] (a source a row of words below 4Q, or
// a digit row); false, with nothing written, when a checked word is out of range (as in
// forwardFirst). pf, when given, is asked for all its lines in steps spread over the
// passes (as in the AVX2 kernel).
template <bool kExact, int kRows, typename Src>
LATTICE_AVX512F_INLINE bool forwardRows(const nttAvx512x32Tables& k, const Src (&src)[kRows],
                                        uint64_t* const (&p2)[kRows], PrefetchStream* pf = nullptr) {
  alignas(64) uint32_t bufs[kRows][kMaxN];
  uint32_t* buf[kRows];
  const uint32_t* in[kRows];
  for (int u = 0; u < kRows; ++u) {
    buf[u] = bufs[u];
    in[u] = bufs[u];
  }
  const consts c = makeConsts(k.Q);
  const int N = k.N;
  if (pf) pf->Pace(static_cast<size_t>(N) / 16);
  int m = 1;
  int t = N / 2;
  // The stages t = N/2 .. 16 two at a time, the odd one first; the first never corrects.
  if ((std::countr_zero(unsigned(N)) - 4) % 2 == 1) {
    if (!forwardFirst<kExact>(src, buf, k, c, pf)) return false;
    m = 2;
    t /= 2;
  } else {
    if (!forwardRadix4<kExact, false, false>(src, buf, m, t, k, c, pf)) return false;
    m = 4;
    t /= 4;
  }
  // Pairs (m, 2m) correct as (yes, no) for m = 4^k and (no, yes) for m = 2 * 4^k.
  for (; t >= 32; m *= 4, t /= 4) {
    if (corrects(m)) {
      forwardRadix4<kExact, true, false>(in, buf, m, t, k, c, pf);
    } else {
      forwardRadix4<kExact, false, true>(in, buf, m, t, k, c, pf);
    }
  }
  // m = N/16 >= 2: the stages t = 8, 4, 2 correct as (yes, no, yes) or (no, yes, no).
  if (corrects(m)) {
    forwardTail<kExact, true, false, true>(in, p2, k, c, pf);
  } else {
    forwardTail<kExact, false, true, false>(in, p2, k, c, pf);
  }
  return true;
}

template <bool kExact>
bool forwardAll(const nttAvx512x32Tables& k, const uint64_t* p1, uint64_t* p2) {
  const uint64_t* const src[1] = {p1};
  uint64_t* const out[1] = {p2};
  return forwardRows<kExact, 1>(k, src, out);
}

// The reduced transforms of digits firstDigit .. firstDigit + kRows - 1 of the row x into
// digits[0 .. kRows - 1], side by side; false, with nothing written, when a word of x is
// 2^32 or more.
template <int kRows>
bool forwardDigitRows(const nttAvx512x32Tables& k, const uint64_t* x, int w,
                      uint32_t mask, size_t firstDigit, uint64_t* const* digits,
                      PrefetchStream* pf) {
  const __m512i limit = _mm512_set1_epi64(static_cast<long long>(uint64_t{1} << 32));
  digitRow src[kRows];
  uint64_t* out[kRows];
  for (int u = 0; u < kRows; ++u) {
    src[u] = {x, _mm_cvtsi32_si128(digitShift(w, firstDigit + u)), bcast(mask), limit};
    out[u] = digits[u];
  }
  return forwardRows<false, kRows>(k, src, out, pf);
}

// ---- backward -----------------------------------------------------------------------

// Stages t = 1, 2, 4, 8 on 32-word blocks, p1 into the buffer, kBlocks blocks side by side
// (as in forwardTailBlocks); the words at or above limit are flagged in over.
template <int kBlocks>
LATTICE_AVX512F_INLINE void backwardHeadBlocks(const uint64_t* p1, uint32_t* buf, int b0,
                                               const nttAvx512x32Tables& k, const consts& c,
                                               const perm2 (&to)[4], __m512i split, __m512i limit,
                                               __mmask8& over) {
  __m512i X[kBlocks], Y[kBlocks];
  for (int u = 0; u < kBlocks; ++u) {
    const uint64_t* x = p1 + 32 * (b0 + u);
    const __m512i x0 = _mm512_loadu_si512(x), x1 = _mm512_loadu_si512(x + 8);
    const __m512i x2 = _mm512_loadu_si512(x + 16), x3 = _mm512_loadu_si512(x + 24);
    over |= static_cast<__mmask8>(_mm512_cmpge_epu64_mask(x0, limit) | _mm512_cmpge_epu64_mask(x1, limit) |
                                  _mm512_cmpge_epu64_mask(x2, limit) | _mm512_cmpge_epu64_mask(x3, limit));
    const __m512i lo = _mm512_permutex2var_epi32(x0, split, x1);
    const __m512i hi = _mm512_permutex2var_epi32(x2, split, x3);
    // The pairs of stage t = 1: X the even words, Y the odd ones.
    X[u] = _mm512_shuffle_i64x2(lo, hi, 0x44);
    Y[u] = _mm512_shuffle_i64x2(lo, hi, 0xEE);
  }
  for (int st = 3; st >= 0; --st) {
    for (int u = 0; u < kBlocks; ++u) inv(X[u], Y[u], laneMult(k.backwardLanes[st], 16 * (b0 + u)), c);
    for (int u = 0; u < kBlocks; ++u) permute(X[u], Y[u], to[3 - st]);
  }
  for (int u = 0; u < kBlocks; ++u) {
    store32(buf + 32 * (b0 + u), X[u]);
    store32(buf + 32 * (b0 + u) + 16, Y[u]);
  }
}

// The head of the backward transform, p1 into the buffer; false when a word of p1 is at or
// above 2Q.
bool backwardHead(const uint64_t* p1, uint32_t* buf, const nttAvx512x32Tables& k,
                  const consts& c) {
  const perm2 to[4] = {loadPerm(kPerm.bwd2), loadPerm(kPerm.bwd4), loadPerm(kPerm.bwd8),
                       loadPerm(kPerm.bwdOut8)};
  // From 64-bit words, 16 at a time: the even words in the low half, the odd ones in the
  // high half.
  const __m512i split = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 2, 6, 10, 14, 18, 22,
                                          26, 30);
  const __m512i limit = _mm512_set1_epi64(2 * static_cast<long long>(k.Q));
  __mmask8 over = 0;
  const int blocks = k.N / 32;
  int b = 0;
  for (; b + kSideBySide <= blocks; b += kSideBySide) {
    backwardHeadBlocks<kSideBySide>(p1, buf, b, k, c, to, split, limit, over);
  }
  for (; b < blocks; ++b) backwardHeadBlocks<1>(p1, buf, b, k, c, to, split, limit, over);
  return over == 0;
}

// Stages t (2m groups) and 2t (m groups) in one pass, t >= 16, in the buffer; kLast: the
// second is t = N/2, folds in NInv and writes p2.
template <bool kLast>
void backwardRadix4(uint32_t* buf, uint64_t* p2, int m, int t,
                    const nttAvx512x32Tables& k, const consts& c) {
  const __m512i ns = bcast(k.nInvS), ws = bcast(k.w1nInvS);
  const mult nInv{bcast(k.nInv), ns, ns}, w1{bcast(k.w1nInv), ws, ws};
  for (int j = 0; j < m; ++j) {
    const mult r0 = bcastMult(k.backward, 2 * m + 2 * j);
    const mult r1 = bcastMult(k.backward, 2 * m + 2 * j + 1);
    const mult r = bcastMult(k.backward, m + j);
    uint32_t* x = buf + 4 * t * j;
    for (int i = 0; i < t; i += 16) {
      __m512i a0 = load32(x + i), a1 = load32(x + i + t);
      __m512i a2 = load32(x + i + 2 * t), a3 = load32(x + i + 3 * t);
      inv(a0, a1, r0, c);
      inv(a2, a3, r1, c);
      if constexpr (kLast) {
        invLast(a0, a2, nInv, w1, c);
        invLast(a1, a3, nInv, w1, c);
        storeWide(p2 + i, a0);
        storeWide(p2 + i + t, a1);
        storeWide(p2 + i + 2 * t, a2);
        storeWide(p2 + i + 3 * t, a3);
      } else {
        inv(a0, a2, r, c);
        inv(a1, a3, r, c);
        store32(x + i, a0);
        store32(x + i + t, a1);
        store32(x + i + 2 * t, a2);
        store32(x + i + 3 * t, a3);
      }
    }
  }
}

// The last stage t = N/2 with NInv, the buffer into p2.
void backwardLast(const uint32_t* buf, uint64_t* p2, const nttAvx512x32Tables& k,
                  const consts& c) {
  const int t = k.N / 2;
  const __m512i ns = bcast(k.nInvS), ws = bcast(k.w1nInvS);
  const mult nInv{bcast(k.nInv), ns, ns}, w1{bcast(k.w1nInv), ws, ws};
  for (int i = 0; i < t; i += 16) {
    __m512i U = load32(buf + i), V = load32(buf + i + t);
    invLast(U, V, nInv, w1, c);
    storeWide(p2 + i, U);
    storeWide(p2 + i + t, V);
  }
}

// False, with nothing written, when a word of p1 is at or above 2Q.
bool backwardAll(const nttAvx512x32Tables& k, const uint64_t* p1, uint64_t* p2) {
  alignas(64) uint32_t buf[kMaxN];
  const consts c = makeConsts(k.Q);
  const int N = k.N;
  if (!backwardHead(p1, buf, k, c)) return false;
  // The stages t = 16 .. N/2 two at a time; the last pass (or the odd last stage) folds
  // NInv and writes p2.
  int t = 16;
  for (; 4 * t < N; t *= 4) backwardRadix4<false>(buf, p2, N / (4 * t), t, k, c);
  if (4 * t == N) {
    backwardRadix4<true>(buf, p2, 1, t, k, c);
  } else {
    backwardLast(buf, p2, k, c);
  }
  return true;
}

}  // namespace

bool nttAvx512x32Forward(const nttAvx512x32Tables& k, const uint64_t* p1,
                         uint64_t* p2, bool reduce) {
  return reduce ? forwardAll<false>(k, p1, p2) : forwardAll<true>(k, p1, p2);
}

bool nttAvx512x32Backward(const nttAvx512x32Tables& k, const uint64_t* p1,
                          uint64_t* p2) {
  return backwardAll(k, p1, p2);
}

bool nttAvx512x32ForwardDigits(const nttAvx512x32Tables& k, const uint64_t* x, int w,
                               uint64_t mask, size_t firstDigit, uint64_t* const* digits,
                               size_t count, PrefetchStream* pf) {
  if (mask >= 4 * uint64_t{k.Q}) return false;
  const auto m32 = static_cast<uint32_t>(mask);
  return nttDigitRowsInGroups(count, [&](auto rows, size_t j) {
    return forwardDigitRows<decltype(rows)::value>(k, x, w, m32, firstDigit + j, digits + j, pf);
  });
}

}  // namespace lattice::ring
