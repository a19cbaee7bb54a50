#include "lattice/core/rlwe/gadget_kernels.h"

// GCC 12 reports the deliberately undefined pass-through operand of the unmasked 512-bit
// intrinsics as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <immintrin.h>

#include <cstddef>

#include "lattice/ring/modular_reduction.h"
#include "lattice/utils/errors.h"

#define LATTICE_RLWE_AVX512 __attribute__((target("avx512f,avx512dq")))

namespace lattice::rlwe {

namespace {

bool avx512() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  }();
  return supported;
}

inline uint64_t lo32(uint64_t x) { return x & 0xffffffffu; }

void checkRows(size_t n, std::span<const uint64_t> k0, std::span<const uint64_t> k1, std::span<uint64_t> a0,
               std::span<uint64_t> a1) {
  if (k0.size() < n || k1.size() < n || a0.size() < n || a1.size() < n) [[unlikely]]
    Panicf("cannot sum digit products: rows shorter than the digit row of %zu words", n);
}

LATTICE_RLWE_AVX512 void maskAVX512(const uint64_t* x, int shift, uint64_t mask, uint64_t* out, size_t n) {
  // A count of 64 or more shifts every bit out, as the scalar step reads it.
  const __m128i count = _mm_cvtsi32_si128(shift);
  const __m512i M = _mm512_set1_epi64(static_cast<long long>(mask));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm512_storeu_si512(out + i, _mm512_and_si512(_mm512_srl_epi64(_mm512_loadu_si512(x + i), count), M));
  }
  for (; i < n; ++i) out[i] = shift >= 64 ? 0 : (x[i] >> shift) & mask;
}

void checkMask(std::span<const uint64_t> x, int shift, std::span<uint64_t> out) {
  if (shift < 0) [[unlikely]]
    Panicf("runtime error: negative shift amount");
  if (out.size() < x.size()) [[unlikely]]
    Panicf("cannot mask row: output of %zu words for %zu", out.size(), x.size());
}

// IMForm of eight sums: h = hi(lo(x·mred)·q) from the 32-bit halves of lo(x·mred) (exact
// for q below 2^32: the partial sum stays below 2^64), then q - h, or 0 when h = 0.
LATTICE_RLWE_AVX512 inline __m512i imform8(__m512i x, __m512i q, __m512i mred) {
  const __m512i m = _mm512_mullo_epi64(x, mred);
  const __m512i lo = _mm512_mul_epu32(m, q);
  const __m512i hi = _mm512_mul_epu32(_mm512_srli_epi64(m, 32), q);
  const __m512i h = _mm512_srli_epi64(_mm512_add_epi64(hi, _mm512_srli_epi64(lo, 32)), 32);
  return _mm512_maskz_sub_epi64(_mm512_test_epi64_mask(h, h), q, h);
}

template <bool Add, bool Imform>
LATTICE_RLWE_AVX512 void mulAddAVX512(const uint64_t* d, const uint64_t* k0, const uint64_t* k1, uint64_t* a0,
                                      uint64_t* a1, size_t n, uint64_t q, uint64_t mred) {
  const __m512i Q = _mm512_set1_epi64(static_cast<long long>(q));
  const __m512i MRED = _mm512_set1_epi64(static_cast<long long>(mred));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512i v = _mm512_loadu_si512(d + i);
    __m512i x0 = _mm512_mul_epu32(v, _mm512_loadu_si512(k0 + i));
    __m512i x1 = _mm512_mul_epu32(v, _mm512_loadu_si512(k1 + i));
    if constexpr (Add) {
      x0 = _mm512_add_epi64(x0, _mm512_loadu_si512(a0 + i));
      x1 = _mm512_add_epi64(x1, _mm512_loadu_si512(a1 + i));
    }
    if constexpr (Imform) {
      x0 = imform8(x0, Q, MRED);
      x1 = imform8(x1, Q, MRED);
    }
    _mm512_storeu_si512(a0 + i, x0);
    _mm512_storeu_si512(a1 + i, x1);
  }
  for (; i < n; ++i) {
    const uint64_t v = lo32(d[i]);
    uint64_t x0 = v * lo32(k0[i]) + (Add ? a0[i] : 0);
    uint64_t x1 = v * lo32(k1[i]) + (Add ? a1[i] : 0);
    a0[i] = Imform ? ring::IMForm(x0, q, mred) : x0;
    a1[i] = Imform ? ring::IMForm(x1, q, mred) : x1;
  }
}

}  // namespace

namespace detail {

void maskRowScalar(std::span<const uint64_t> x, int shift, uint64_t mask, std::span<uint64_t> out) {
  checkMask(x, shift, out);
  for (size_t i = 0; i < x.size(); ++i) out[i] = shift >= 64 ? 0 : (x[i] >> shift) & mask;
}

void mulAddPair32Scalar(std::span<const uint64_t> d, std::span<const uint64_t> k0, std::span<const uint64_t> k1,
                        std::span<uint64_t> a0, std::span<uint64_t> a1, bool add, bool imform, uint64_t q,
                        uint64_t mred) {
  const size_t n = d.size();
  checkRows(n, k0, k1, a0, a1);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t v = lo32(d[i]);
    const uint64_t x0 = v * lo32(k0[i]) + (add ? a0[i] : 0);
    const uint64_t x1 = v * lo32(k1[i]) + (add ? a1[i] : 0);
    a0[i] = imform ? ring::IMForm(x0, q, mred) : x0;
    a1[i] = imform ? ring::IMForm(x1, q, mred) : x1;
  }
}

}  // namespace detail

void maskRow(std::span<const uint64_t> x, int shift, uint64_t mask, std::span<uint64_t> out) {
  if (!avx512()) return detail::maskRowScalar(x, shift, mask, out);
  checkMask(x, shift, out);
  maskAVX512(x.data(), shift, mask, out.data(), x.size());
}

void mulAddPair32(std::span<const uint64_t> d, std::span<const uint64_t> k0, std::span<const uint64_t> k1,
                  std::span<uint64_t> a0, std::span<uint64_t> a1, bool add, bool imform, uint64_t q,
                  uint64_t mred) {
  if (!avx512() || q >= (uint64_t{1} << 32)) return detail::mulAddPair32Scalar(d, k0, k1, a0, a1, add, imform, q, mred);
  const size_t n = d.size();
  checkRows(n, k0, k1, a0, a1);
  auto* f = add ? (imform ? &mulAddAVX512<true, true> : &mulAddAVX512<true, false>)
                : (imform ? &mulAddAVX512<false, true> : &mulAddAVX512<false, false>);
  f(d.data(), k0.data(), k1.data(), a0.data(), a1.data(), n, q, mred);
}

}  // namespace lattice::rlwe
