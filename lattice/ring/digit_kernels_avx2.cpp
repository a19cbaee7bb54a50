// The 64-byte lines of a packed key block hold eight coefficients: the packed sum takes
// each line as two 256-bit halves, with one accumulator per half and key.
#include "lattice/ring/digit_kernels_avx2.h"

#include <immintrin.h>

#include "lattice/ring/avx2_words.h"
#include "lattice/ring/digit_kernels.h"
#include "lattice/ring/digit_kernels_steps.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/ring/packed_sums_avx2.h"

#define LATTICE_DIGITS_AVX2_INLINE __attribute__((always_inline)) inline

namespace lattice::ring::detail {

namespace {

// IMForm of four sums (q below 2^32): m = lo(x·mred), h = hi(m·q) from 32-bit halves
// (exact: the partial sum stays below 2^64), then q - h, or 0 when h = 0.
struct imformConsts {
  __m256i q, mred, mredSwapped;
};

LATTICE_DIGITS_AVX2_INLINE imformConsts makeImform(uint64_t q, uint64_t mred) {
  const __m256i m = bcast4(mred);
  return {bcast4(q), m, swapHalves4(m)};
}

LATTICE_DIGITS_AVX2_INLINE __m256i imform4(__m256i x, const imformConsts& c) {
  const __m256i m = mulLo64x4(x, c.mred, c.mredSwapped);
  const __m256i lo = _mm256_mul_epu32(m, c.q);
  const __m256i hi = _mm256_mul_epu32(_mm256_srli_epi64(m, 32), c.q);
  const __m256i h = _mm256_srli_epi64(_mm256_add_epi64(hi, _mm256_srli_epi64(lo, 32)), 32);
  const __m256i zero = _mm256_cmpeq_epi64(h, _mm256_setzero_si256());
  return _mm256_andnot_si256(zero, _mm256_sub_epi64(c.q, h));
}

}  // namespace

size_t decomposeAVX2(const uint64_t* x, const int* shifts, uint64_t* const* out, size_t g,
                     uint64_t mask, size_t n) {
  const __m256i M = bcast4(mask);
  // Local copies, which the stores cannot alias: the loop keeps them in registers.
  __m128i count[kDigitGroup];
  uint64_t* rows[kDigitGroup];
  for (size_t j = 0; j < g; ++j) {
    count[j] = _mm_cvtsi32_si128(shifts[j]);
    rows[j] = out[j];
  }
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v0 = load4(x + i), v1 = load4(x + i + 4);
    for (size_t j = 0; j < g; ++j) {
      store4(rows[j] + i, _mm256_and_si256(_mm256_srl_epi64(v0, count[j]), M));
      store4(rows[j] + i + 4, _mm256_and_si256(_mm256_srl_epi64(v1, count[j]), M));
    }
  }
  return i;
}

void sumAVX2(const uint64_t* const* d, const uint64_t* const* k0, const uint64_t* const* k1,
             size_t terms, const uint64_t* s0, const uint64_t* s1, uint64_t* a0, uint64_t* a1,
             size_t n, bool imform, uint64_t q, uint64_t mred) {
  const imformConsts c = makeImform(q, mred);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256i x0 = s0 ? load4(s0 + i) : _mm256_setzero_si256();
    __m256i x1 = s1 ? load4(s1 + i) : _mm256_setzero_si256();
    for (size_t t = 0; t < terms; ++t) {
      const __m256i v = load4(d[t] + i);
      x0 = _mm256_add_epi64(x0, _mm256_mul_epu32(v, load4(k0[t] + i)));
      x1 = _mm256_add_epi64(x1, _mm256_mul_epu32(v, load4(k1[t] + i)));
    }
    if (imform) {
      x0 = imform4(x0, c);
      x1 = imform4(x1, c);
    }
    store4(a0 + i, x0);
    store4(a1 + i, x1);
  }
  for (; i < n; ++i) sumStep(d, k0, k1, terms, s0, s1, a0, a1, i, imform, q, mred);
}

void sumPackedAVX2(const uint64_t* const* d, size_t c, const uint64_t* words, size_t size,
                   size_t terms, size_t firstTerm, const uint64_t* s0, const uint64_t* s1,
                   uint64_t* a0, uint64_t* a1, size_t n, bool imform, uint64_t q,
                   uint64_t mred) {
  const imformConsts ic = makeImform(q, mred);
  const size_t stride = 8 * terms;
  const uint64_t* g = words + 8 * firstTerm;
  // A key block comes from memory in a rotation: each group asks for the lines of the
  // group a page ahead, up to the end of words (size words).
  size_t ahead = packedAheadStart(firstTerm, stride);
  size_t i = 0;
  for (; i + 8 <= n; i += 8, g += stride, ahead += stride) {
    prefetchPackedGroup(words, ahead, stride, size);
    __m256i x0 = s0 ? load4(s0 + i) : _mm256_setzero_si256();
    __m256i y0 = s0 ? load4(s0 + i + 4) : _mm256_setzero_si256();
    __m256i x1 = s1 ? load4(s1 + i) : _mm256_setzero_si256();
    __m256i y1 = s1 ? load4(s1 + i + 4) : _mm256_setzero_si256();
    // Every group but the last has lines after its own.
    if (i + 8 < n) {
      sumPackedGroupAVX2<true>(d, c, g, i, x0, y0, x1, y1);
    } else {
      sumPackedGroupAVX2<false>(d, c, g, i, x0, y0, x1, y1);
    }
    if (imform) {
      x0 = imform4(x0, ic);
      y0 = imform4(y0, ic);
      x1 = imform4(x1, ic);
      y1 = imform4(y1, ic);
    }
    store4(a0 + i, x0);
    store4(a0 + i + 4, y0);
    store4(a1 + i, x1);
    store4(a1 + i + 4, y1);
  }
  for (; i < n; ++i) sumPackedStep(d, c, g, s0, s1, a0, a1, i, imform, q, mred);
}

}  // namespace lattice::ring::detail
