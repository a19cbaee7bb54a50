#include "lattice/ring/digit_fold.h"

// GCC 12 reports the deliberately undefined pass-through operand of the unmasked 512-bit
// intrinsics as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <immintrin.h>

#include <bit>

#include "lattice/ring/avx2_words.h"
#include "lattice/ring/coeff_kernels.h"
#include "lattice/ring/cpu_features.h"
#include "lattice/ring/digit_kernels.h"
#include "lattice/ring/digit_kernels_avx2.h"
#include "lattice/ring/digit_kernels_steps.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/ntt_avx2_32.h"
#include "lattice/ring/ntt_avx512_32.h"
#include "lattice/ring/ntt_kernels.h"
#include "lattice/ring/subring.h"
#include "lattice/utils/errors.h"

#define LATTICE_FOLD_AVX2 __attribute__((target("avx2")))
#define LATTICE_FOLD_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define LATTICE_FOLD_AVX512 __attribute__((target("avx512f")))
#define LATTICE_FOLD_AVX512_INLINE __attribute__((target("avx512f"), always_inline)) inline

namespace lattice::ring {

namespace {

using RowIn = std::span<const uint64_t>;

uint64_t mulMod(uint64_t a, uint64_t b, uint64_t q) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % q);
}

// -q^-1 mod 2^32 for odd q (Newton's iteration doubles the correct low bits).
uint32_t negInverse32(uint64_t q) {
  uint32_t x = static_cast<uint32_t>(q);
  for (int i = 0; i < 5; ++i) x *= 2 - static_cast<uint32_t>(q) * x;
  return static_cast<uint32_t>(0) - x;
}

// x·2^-32 mod q for x below 2^32·q: (x + m·q) / 2^32 with m = lo32(x)·(-q^-1) mod 2^32,
// below 2q, then one correction.
inline uint64_t montgomery32(uint64_t x, uint64_t q, uint32_t qInvNeg) {
  const uint64_t m = static_cast<uint32_t>(static_cast<uint32_t>(x) * qInvNeg);
  const uint64_t t = (x + m * q) >> 32;
  return t >= q ? t - q : t;
}

// Coefficient i of the sums, g the first line of coefficient i's group.
inline void foldedStep(const uint64_t* const* d, size_t c, const uint64_t* g, uint64_t* a0, uint64_t* a1, size_t i,
                       uint64_t q, uint32_t qInvNeg) {
  uint64_t x0 = 0, x1 = 0;
  for (size_t t = 0; t < c; ++t) {
    const uint64_t v = detail::lo32(d[t][i]);
    const uint64_t k = g[8 * t + i % 8];
    x0 += v * detail::lo32(k);
    x1 += v * (k >> 32);
  }
  a0[i] = montgomery32(x0, q, qInvNeg);
  a1[i] = montgomery32(x1, q, qInvNeg);
}

// montgomery32 on four lanes: the products read the low 32 bits of x and of m; the
// correction compares 32-bit halves (t is below 2^32).
LATTICE_FOLD_AVX2_INLINE __m256i montgomery32x4(__m256i x, __m256i q, __m256i qInvNeg) {
  const __m256i m = _mm256_mul_epu32(x, qInvNeg);
  const __m256i t = _mm256_srli_epi64(_mm256_add_epi64(x, _mm256_mul_epu32(m, q)), 32);
  return _mm256_min_epu32(t, _mm256_sub_epi32(t, q));
}

LATTICE_FOLD_AVX2 size_t foldedAVX2(const uint64_t* const* d, size_t c, const uint64_t* words, size_t size,
                                    uint64_t* a0, uint64_t* a1, size_t n, uint64_t q, uint32_t qInvNeg) {
  using namespace detail;
  const __m256i Q = bcast4(q), QI = bcast4(qInvNeg);
  const size_t stride = 8 * c;
  const uint64_t* g = words;
  size_t ahead = packedAheadStart(0, stride);
  size_t i = 0;
  for (; i + 8 <= n; i += 8, g += stride, ahead += stride) {
    prefetchPackedGroup(words, ahead, stride, size);
    __m256i x0 = _mm256_setzero_si256(), y0 = x0, x1 = x0, y1 = x0;
    // Every group but the last has lines after its own.
    if (i + 8 < n) {
      sumPackedGroupAVX2<true>(d, c, g, i, x0, y0, x1, y1);
    } else {
      sumPackedGroupAVX2<false>(d, c, g, i, x0, y0, x1, y1);
    }
    store4(a0 + i, montgomery32x4(x0, Q, QI));
    store4(a0 + i + 4, montgomery32x4(y0, Q, QI));
    store4(a1 + i, montgomery32x4(x1, Q, QI));
    store4(a1 + i + 4, montgomery32x4(y1, Q, QI));
  }
  return i;
}

LATTICE_FOLD_AVX512_INLINE __m512i montgomery32x8(__m512i x, __m512i q, __m512i qInvNeg) {
  const __m512i m = _mm512_mul_epu32(x, qInvNeg);
  const __m512i t = _mm512_srli_epi64(_mm512_add_epi64(x, _mm512_mul_epu32(m, q)), 32);
  return _mm512_min_epu64(t, _mm512_sub_epi64(t, q));
}

LATTICE_FOLD_AVX512 size_t foldedAVX512(const uint64_t* const* d, size_t c, const uint64_t* words, size_t size,
                                        uint64_t* a0, uint64_t* a1, size_t n, uint64_t q, uint32_t qInvNeg) {
  const __m512i Q = _mm512_set1_epi64(static_cast<long long>(q));
  const __m512i QI = _mm512_set1_epi64(static_cast<long long>(qInvNeg));
  const size_t stride = 8 * c;
  const uint64_t* g = words;
  size_t ahead = detail::packedAheadStart(0, stride);
  size_t i = 0;
  for (; i + 8 <= n; i += 8, g += stride, ahead += stride) {
    detail::prefetchPackedGroup(words, ahead, stride, size);
    __m512i x0 = _mm512_setzero_si512(), x1 = x0;
    for (size_t t = 0; t < c; ++t) {
      const __m512i v = _mm512_loadu_si512(d[t] + i);
      const __m512i k = _mm512_loadu_si512(g + 8 * t);
      x0 = _mm512_add_epi64(x0, _mm512_mul_epu32(v, k));
      x1 = _mm512_add_epi64(x1, _mm512_mul_epu32(v, _mm512_srli_epi64(k, 32)));
    }
    _mm512_storeu_si512(a0 + i, montgomery32x8(x0, Q, QI));
    _mm512_storeu_si512(a1 + i, montgomery32x8(x1, Q, QI));
  }
  return i;
}

// any |= every word of x in whole blocks of sixteen; returns the words done (four
// independent chains keep the loads, not the ORs, the bound).
LATTICE_FOLD_AVX2 size_t orWordsAVX2(const uint64_t* x, size_t n, uint64_t& any) {
  using namespace detail;
  __m256i o0 = _mm256_setzero_si256(), o1 = o0, o2 = o0, o3 = o0;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    o0 = _mm256_or_si256(o0, load4(x + i));
    o1 = _mm256_or_si256(o1, load4(x + i + 4));
    o2 = _mm256_or_si256(o2, load4(x + i + 8));
    o3 = _mm256_or_si256(o3, load4(x + i + 12));
  }
  const __m256i o = _mm256_or_si256(_mm256_or_si256(o0, o1), _mm256_or_si256(o2, o3));
  const __m128i h = _mm_or_si128(_mm256_castsi256_si128(o), _mm256_extracti128_si256(o, 1));
  any |= static_cast<uint64_t>(_mm_cvtsi128_si64(h)) | static_cast<uint64_t>(_mm_extract_epi64(h, 1));
  return i;
}

}  // namespace

bool topDigitFolds(uint64_t q, int w, size_t D) {
  if (q < 3 || (q & 1) == 0 || w < 1 || w > 63 || D == 0) return false;
  const uint64_t bits = static_cast<uint64_t>(w) * D;
  // 2q <= 2^bits: q <= 2^(bits - 1).
  return bits >= 64 || q <= uint64_t{1} << (bits - 1);
}

bool foldedSumFits(uint64_t q, size_t terms) {
  return terms >= 1 && terms <= kFoldedTermsPerPass && q < (uint64_t{1} << 31) && 2 * terms * q < (uint64_t{1} << 32);
}

void foldTopDigitKeys(std::span<const std::span<const uint64_t>> keys, uint64_t q, int w,
                      std::span<const std::span<uint64_t>> out) {
  const size_t D = keys.size();
  if (!topDigitFolds(q, w, D) || out.size() != D) {
    Panicf("cannot fold digit keys: %zu digits of width %d for modulus %llu, %zu output rows", D, w,
           static_cast<unsigned long long>(q), out.size());
  }
  const size_t n = keys[D - 1].size();
  for (size_t j = 0; j < D; ++j) {
    if (keys[j].size() != n || out[j].size() != n) Panicf("cannot fold digit keys: rows of different lengths");
  }
  // c = 2^(-w(D-1)) = ((q + 1) / 2)^(w(D-1)) mod q, f_j = 2^(wj)·c mod q, r = 2^-32 mod q:
  // out[j] = keys[j]·r - keys[D-1]·f_j·r and out[D-1] = keys[D-1]·c·r, as Montgomery
  // products (x·s·2^-64 mod q, any 64-bit x) by the factors times 2^64.
  const uint64_t half = (q + 1) / 2;
  const uint64_t c = ModExp(half, static_cast<uint64_t>(w) * (D - 1), q);
  const uint64_t r = ModExp(half, 32, q);
  const uint64_t two = ModExp(2, static_cast<uint64_t>(w), q);
  const uint64_t r64 = static_cast<uint64_t>((static_cast<unsigned __int128>(1) << 64) % q);
  const uint64_t mred = GenMRedConstant(q);
  const auto montgomery = [&](uint64_t x) { return mulMod(x, r64, q); };
  uint64_t f = c;
  for (size_t j = 0; j + 1 < D; ++j) {
    const uint64_t fr = mulMod(f, r, q);
    mulscalarmontgomeryvec(keys[j], montgomery(r), out[j], q, mred);
    mulscalarmontgomerythenaddvec(keys[D - 1], montgomery(fr == 0 ? 0 : q - fr), out[j], q, mred);
    f = mulMod(f, two, q);
  }
  mulscalarmontgomeryvec(keys[D - 1], montgomery(mulMod(c, r, q)), out[D - 1], q, mred);
}

bool foldedBlockFits(uint64_t q, int w, std::span<const size_t> digits) {
  if (q == 0) return false;
  size_t terms = 0;
  for (const size_t D : digits) {
    if (!topDigitFolds(q, w, D)) return false;
    terms += D;
  }
  return foldedSumFits(q, terms);
}

void packFoldedKeyPairs32(std::span<const std::vector<RowIn>> key0, std::span<const std::vector<RowIn>> key1,
                          uint64_t q, int w, size_t n, std::span<uint64_t> words) {
  if (key0.size() != key1.size()) Panicf("cannot pack folded keys: %zu and %zu gadgets", key0.size(), key1.size());
  size_t terms = 0;
  for (const std::vector<RowIn>& g : key0) terms += g.size();
  // The folded rows, in a buffer that the keys of one thread share (a key set packs a
  // thousand keys in a row).
  thread_local std::vector<uint64_t> scratch;
  scratch.resize(2 * terms * n);
  std::vector<std::span<uint64_t>> folded;
  std::vector<RowIn> all0, all1;
  size_t at = 0;
  const auto fold = [&](const std::vector<RowIn>& rows, std::vector<RowIn>& all) {
    folded.clear();
    for (size_t j = 0; j < rows.size(); ++j, at += n) folded.emplace_back(scratch.data() + at, n);
    foldTopDigitKeys(rows, q, w, folded);
    all.insert(all.end(), folded.begin(), folded.end());
  };
  for (size_t g = 0; g < key0.size(); ++g) {
    fold(key0[g], all0);
    fold(key1[g], all1);
  }
  packKeyPairs32(all0, all1, n, words);
}

bool foldTermsFit(std::span<const uint64_t> a, std::span<const uint64_t> b, uint64_t q) {
  uint64_t any = 0;
  for (const RowIn row : {a, b}) {
    size_t i = CPUAtLeast(CPULevel::AVX2) ? orWordsAVX2(row.data(), row.size(), any) : 0;
    for (; i < row.size(); ++i) any |= row[i];
  }
  return (any >> std::bit_width(q)) == 0;
}

void mulSumFolded32(std::span<const RowIn> terms, RowIn words, std::span<uint64_t> acc0, std::span<uint64_t> acc1,
                    uint64_t q) {
  const size_t n = acc0.size();
  const size_t c = terms.size();
  bool ok = c >= 1 && c <= kFoldedTermsPerPass && acc1.size() >= n && words.size() >= packedKeyWords32(n, c) &&
            q < (uint64_t{1} << 31) && (q & 1) == 1;
  for (size_t t = 0; ok && t < c; ++t) ok = terms[t].size() >= n;
  if (!ok) [[unlikely]]
    Panicf("cannot sum folded digit products: rows, row counts, the packed keys or the modulus do not match");
  const uint64_t* d[kFoldedTermsPerPass];
  for (size_t t = 0; t < c; ++t) d[t] = terms[t].data();
  const uint32_t qInvNeg = negInverse32(q);
  size_t i = 0;
  if (CPUAtLeast(CPULevel::AVX512)) {
    i = foldedAVX512(d, c, words.data(), words.size(), acc0.data(), acc1.data(), n, q, qInvNeg);
  } else if (CPUAtLeast(CPULevel::AVX2)) {
    i = foldedAVX2(d, c, words.data(), words.size(), acc0.data(), acc1.data(), n, q, qInvNeg);
  }
  for (; i < n; ++i) foldedStep(d, c, words.data() + (i / 8) * 8 * c, acc0.data(), acc1.data(), i, q, qInvNeg);
}

bool inverseTransformIfTermFits(const SubRing& s, RowIn x, std::span<uint64_t> out) {
  const size_t n = static_cast<size_t>(s.N);
  if (x.size() < n || out.size() < n) Panicf("cannot transform a folded term: rows of %zu and %zu words, %zu needed",
                                             x.size(), out.size(), n);
  // The 32-bit kernels take their inputs below 2q and write nothing otherwise.
  const nttKernelTables* k = s.Table ? s.Table->kernels.get() : nullptr;
  switch (nttPathFor(k)) {
    case nttPath::kAvx512x32:
      if (nttAvx512x32Backward(*k->avx512x32, x.data(), out.data())) return true;
      break;
    case nttPath::kAvx2x32:
      if (nttAvx2x32Backward(*k->avx2x32, x.data(), out.data())) return true;
      break;
    default: break;
  }
  if (!nttBackwardBelow2Q(x.data(), s.N, s.Modulus)) return false;
  s.INTT(x.first(n), out.first(n));
  return true;
}

}  // namespace lattice::ring
