/*
 * Takes eight ziggurat layer words at once from 64 bytes: each lane splits its word into layer
 * index, 31-bit m and sign bit, gathers its layer's kn and wn, and passes when m is below kn and
 * the scaled magnitude is within bound. Values and signs are stored for all eight lanes, but only
 * the leading passing lanes count.
 */
#include "lattice/ring/gaussian_sampler_avx512.h"

#include <immintrin.h>

#include <bit>


namespace lattice::ring::detail {

namespace {

constexpr double wideBound = 18446744073709551616.0;  // 2^64

}  // namespace

int zigguratBlock8(const uint8_t* bytes, const zigguratTables& z, double sigma, double bound,
                   uint64_t* c, uint32_t* sign) {
  __m512i w = _mm512_loadu_si512(bytes);
  if constexpr (std::endian::native == std::endian::big) {
    alignas(64) uint64_t t[8];
    _mm512_store_si512(t, w);
    for (auto& x : t) x = __builtin_bswap64(x);
    w = _mm512_load_si512(t);
  }
  const __m512i i = _mm512_and_si512(w, _mm512_set1_epi64(0x7F));
  const __m512i m = _mm512_and_si512(w, _mm512_set1_epi64(0x7FFFFFFF));
  const __m512i kn = _mm512_cvtepu32_epi64(_mm512_i64gather_epi32(i, z.kn.data(), 4));
  const __m512d wn = _mm512_cvtps_pd(_mm512_i64gather_ps(i, z.wn.data(), 4));
  const __m512d x = _mm512_mul_pd(wn, _mm512_cvtepu64_pd(m));
  const __m512d sg = _mm512_set1_pd(sigma);
  const __mmask8 layer = _mm512_cmplt_epu64_mask(m, kn);
  const __mmask8 inBound = _mm512_cmp_pd_mask(_mm512_mul_pd(x, sg), _mm512_set1_pd(bound), _CMP_LE_OQ);
  const unsigned ok = static_cast<unsigned>(layer & inBound);
  // Counts passing lanes from lane 0 up to the first failure: ok = 0b11110111 gives 3, and the
  // fourth word then goes to the scalar steps.
  const int count = std::countr_one(ok);
  if (count == 0) return 0;
  const __m512d rounded = _mm512_fmadd_pd(sg, x, _mm512_set1_pd(0.5));
  const __mmask8 small = _mm512_cmp_pd_mask(rounded, _mm512_set1_pd(wideBound), _CMP_LT_OQ);
  // Lanes whose rounded value reaches 2^64 get all ones, matching readFloat's UINT64_MAX.
  const __m512i cv = _mm512_mask_mov_epi64(_mm512_set1_epi64(-1), small, _mm512_cvttpd_epu64(rounded));
  _mm512_storeu_si512(c, cv);
  _mm512_mask_cvtepi64_storeu_epi32(sign, 0xFF, _mm512_srli_epi64(_mm512_and_si512(w, _mm512_set1_epi64(0x80000000)), 31));
  return count;
}

}  // namespace lattice::ring::detail
