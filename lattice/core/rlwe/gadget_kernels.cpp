/*
 * Runs the inner loops of the gadget product's plain-sum path: masking base-2 digits out of a
 * residue row, and summing each digit times the two key rows of its term into two outputs. Each
 * public entry checks sizes and panics on a mismatch, then picks at run time between AVX-512 loops
 * and the scalar loops in detail, which give the same words. The multiply-sum splits its terms
 * into passes of at most eight. Each later pass adds onto the words the pass before wrote, and the
 * Montgomery reduction runs only in the last pass.
 */
#include "lattice/core/rlwe/gadget_kernels.h"

// GCC 12 reports the deliberately undefined pass-through operand of the unmasked 512-bit
// intrinsics as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <immintrin.h>

#include <cstddef>

#include "lattice/ring/cpu_features.h"
#include "lattice/ring/modular_reduction.h"
#include "lattice/utils/errors.h"

// Only the marked functions are compiled for AVX-512 F and DQ, the latter needed by the 64-bit low
// multiply, and they are called only after the run-time CPU check.
#define LATTICE_RLWE_AVX512 __attribute__((target("avx512f,avx512dq")))

namespace lattice::rlwe {

namespace {

// The check runs on each call, so the path taken follows the CPU the code is running on.
bool avx512() { return ring::CPUAtLeast(ring::CPULevel::AVX512); }

inline uint64_t lo32(uint64_t x) { return x & 0xffffffffu; }

using Rows = std::span<const std::span<const uint64_t>>;

// Every size is checked before any row is read: each term needs a row in k0 and k1, and every row
// and a1 must reach the length of a0, or the call panics.
void checkSum(Rows d, Rows k0, Rows k1, std::span<uint64_t> a0, std::span<uint64_t> a1) {
  const size_t n = a0.size();
  bool ok = a1.size() >= n && k0.size() == d.size() && k1.size() == d.size();
  for (size_t t = 0; ok && t < d.size(); ++t) ok = d[t].size() >= n && k0[t].size() >= n && k1[t].size() >= n;
  if (!ok) [[unlikely]]
    Panicf("cannot sum digit products: rows or row counts do not match");
}

// Eight words per step with unaligned loads and stores, then the scalar step for a tail of fewer
// than eight.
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

// Panics on a negative shift or on an output shorter than the input; shifts of 64 or more pass the
// check and give zeros.
void checkMask(std::span<const uint64_t> x, int shift, std::span<uint64_t> out) {
  if (shift < 0) [[unlikely]]
    Panicf("runtime error: negative shift amount");
  if (out.size() < x.size()) [[unlikely]]
    Panicf("cannot mask row: output of %zu words for %zu", out.size(), x.size());
}

// IMForm of eight sums: h = hi(lo(x·mred)·q) from the 32-bit halves of lo(x·mred) (exact
// for q below 2^32: the partial sum stays below 2^64), then q - h, or 0 when h = 0.
LATTICE_RLWE_AVX512 inline __m512i imform8(__m512i x, __m512i q, __m512i mred) {
  // m is x * mred mod 2^64, and _mm512_mul_epu32 multiplies only low 32-bit halves, so lo =
  // lo32(m) * q and hi = hi32(m) * q, both exact since q < 2^32.
  const __m512i m = _mm512_mullo_epi64(x, mred);
  const __m512i lo = _mm512_mul_epu32(m, q);
  const __m512i hi = _mm512_mul_epu32(_mm512_srli_epi64(m, 32), q);
  // Since m * q = hi * 2^32 + lo, adding the top half of lo to hi and shifting by 32 gives exactly
  // the high word of m * q.
  const __m512i h = _mm512_srli_epi64(_mm512_add_epi64(hi, _mm512_srli_epi64(lo, 32)), 32);
  // Lanes where h is zero get 0, and the others get q - h.
  return _mm512_maskz_sub_epi64(_mm512_test_epi64_mask(h, h), q, h);
}

// Terms summed in registers by one pass; more are summed on top of the pass before.
constexpr size_t kTermsPerPass = 8;

// Add starts from the current outputs, and Imform reduces at the end of this pass; both are fixed
// per instantiation, so the inner loop has no flag tests.
template <bool Add, bool Imform>
LATTICE_RLWE_AVX512 void sumAVX512(const uint64_t* const* d, const uint64_t* const* k0, const uint64_t* const* k1,
                                   size_t terms, uint64_t* a0, uint64_t* a1, size_t n, uint64_t q, uint64_t mred) {
  const __m512i Q = _mm512_set1_epi64(static_cast<long long>(q));
  const __m512i MRED = _mm512_set1_epi64(static_cast<long long>(mred));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m512i x0 = Add ? _mm512_loadu_si512(a0 + i) : _mm512_setzero_si512();
    __m512i x1 = Add ? _mm512_loadu_si512(a1 + i) : _mm512_setzero_si512();
    for (size_t t = 0; t < terms; ++t) {
      const __m512i v = _mm512_loadu_si512(d[t] + i);
      // mul_epu32 reads only the low 32 bits of each lane, giving the same lo32 product as the
      // scalar loop.
      x0 = _mm512_add_epi64(x0, _mm512_mul_epu32(v, _mm512_loadu_si512(k0[t] + i)));
      x1 = _mm512_add_epi64(x1, _mm512_mul_epu32(v, _mm512_loadu_si512(k1[t] + i)));
    }
    if constexpr (Imform) {
      x0 = imform8(x0, Q, MRED);
      x1 = imform8(x1, Q, MRED);
    }
    _mm512_storeu_si512(a0 + i, x0);
    _mm512_storeu_si512(a1 + i, x1);
  }
  // The tail of fewer than eight words uses the same arithmetic in scalar form.
  for (; i < n; ++i) {
    uint64_t x0 = Add ? a0[i] : 0;
    uint64_t x1 = Add ? a1[i] : 0;
    for (size_t t = 0; t < terms; ++t) {
      const uint64_t v = lo32(d[t][i]);
      x0 += v * lo32(k0[t][i]);
      x1 += v * lo32(k1[t][i]);
    }
    a0[i] = Imform ? ring::IMForm(x0, q, mred) : x0;
    a1[i] = Imform ? ring::IMForm(x1, q, mred) : x1;
  }
}

}  // namespace

namespace detail {

void maskRowScalar(std::span<const uint64_t> x, int shift, uint64_t mask, std::span<uint64_t> out) {
  checkMask(x, shift, out);
  // The shift test is needed because shifting a 64-bit word by 64 or more is undefined in C++.
  for (size_t i = 0; i < x.size(); ++i) out[i] = shift >= 64 ? 0 : (x[i] >> shift) & mask;
}

void mulSumPair32Scalar(Rows d, Rows k0, Rows k1, std::span<uint64_t> a0, std::span<uint64_t> a1, bool add,
                        bool imform, uint64_t q, uint64_t mred) {
  checkSum(d, k0, k1, a0, a1);
  // Per word: start from the old output with add or from zero without, add every term's product,
  // then reduce if imform.
  for (size_t i = 0; i < a0.size(); ++i) {
    uint64_t x0 = add ? a0[i] : 0;
    uint64_t x1 = add ? a1[i] : 0;
    for (size_t t = 0; t < d.size(); ++t) {
      const uint64_t v = lo32(d[t][i]);
      x0 += v * lo32(k0[t][i]);
      x1 += v * lo32(k1[t][i]);
    }
    a0[i] = imform ? ring::IMForm(x0, q, mred) : x0;
    a1[i] = imform ? ring::IMForm(x1, q, mred) : x1;
  }
}

}  // namespace detail

void maskRow(std::span<const uint64_t> x, int shift, uint64_t mask, std::span<uint64_t> out) {
  // Without AVX-512 the scalar loop runs its own checks.
  if (!avx512()) return detail::maskRowScalar(x, shift, mask, out);
  checkMask(x, shift, out);
  maskAVX512(x.data(), shift, mask, out.data(), x.size());
}

void mulSumPair32(Rows d, Rows k0, Rows k1, std::span<uint64_t> a0, std::span<uint64_t> a1, bool add, bool imform,
                  uint64_t q, uint64_t mred) {
  // The vector reduction takes q as a 32-bit half, so moduli of 2^32 or more also go to the scalar
  // loop.
  if (!avx512() || q >= (uint64_t{1} << 32)) return detail::mulSumPair32Scalar(d, k0, k1, a0, a1, add, imform, q, mred);
  checkSum(d, k0, k1, a0, a1);
  // The pointer arrays hold the rows of one pass, at most kTermsPerPass terms.
  const uint64_t* dp[kTermsPerPass];
  const uint64_t* k0p[kTermsPerPass];
  const uint64_t* k1p[kTermsPerPass];
  size_t t = 0;
  // With no terms, one pass still runs with zero terms and writes the start words, reduced if
  // imform is asked.
  do {
    const size_t terms = d.size() - t < kTermsPerPass ? d.size() - t : kTermsPerPass;
    for (size_t u = 0; u < terms; ++u) {
      dp[u] = d[t + u].data();
      k0p[u] = k0[t + u].data();
      k1p[u] = k1[t + u].data();
    }
    // Every pass after the first adds onto the earlier sums. For example, 11 terms with add false
    // run 8 terms from zero, then 3 on top, reducing only then.
    const bool addHere = add || t > 0;
    t += terms;
    const bool imformHere = imform && t == d.size();
    // One of the four instantiations is picked by the two flags of this pass.
    auto* f = addHere ? (imformHere ? &sumAVX512<true, true> : &sumAVX512<true, false>)
                      : (imformHere ? &sumAVX512<false, true> : &sumAVX512<false, false>);
    f(dp, k0p, k1p, terms, a0.data(), a1.data(), a0.size(), q, mred);
  } while (t < d.size());
}

}  // namespace lattice::rlwe
