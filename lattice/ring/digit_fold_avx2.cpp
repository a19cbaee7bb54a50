#include "lattice/ring/digit_fold_avx2.h"

#include <immintrin.h>

#include "lattice/ring/avx2_words.h"
#include "lattice/ring/digit_kernels_steps.h"
#include "lattice/ring/packed_sums_avx2.h"

#define LATTICE_FOLD_AVX2_INLINE __attribute__((always_inline)) inline

namespace lattice::ring::detail {

namespace {

// montgomery32 on four lanes: the products read the low 32 bits of x and of m; the
// correction compares 32-bit halves (t is below 2^32).
LATTICE_FOLD_AVX2_INLINE __m256i montgomery32x4(__m256i x, __m256i q, __m256i qInvNeg) {
  const __m256i m = _mm256_mul_epu32(x, qInvNeg);
  const __m256i t = _mm256_srli_epi64(_mm256_add_epi64(x, _mm256_mul_epu32(m, q)), 32);
  return _mm256_min_epu32(t, _mm256_sub_epi32(t, q));
}

}  // namespace

size_t foldedAVX2(const uint64_t* const* d, size_t c, const uint64_t* words, size_t size,
                  uint64_t* a0, uint64_t* a1, size_t n, uint64_t q, uint32_t qInvNeg) {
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

// Four independent chains keep the loads, not the ORs, the bound.
size_t orWordsAVX2(const uint64_t* x, size_t n, uint64_t& any) {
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

}  // namespace lattice::ring::detail
