/*
 * Applies Montgomery multiplication, alone or combined with the words of c, and modular add,
 * subtract and negate to rows of 64-bit words, four lanes per iteration. Each public entry turns
 * its run-time op into a template argument through withMontOp or withAddOp, so every per-op branch
 * in the loops is fixed at compile time. Blocks with an operand at or above 2^32, and the last n
 * mod 4 words, go through the scalar montStep or addStep.
 */
#include "lattice/ring/coeff_kernels_avx2.h"

#include <immintrin.h>

#include "lattice/ring/avx2_words.h"
#include "lattice/ring/coeff_kernels_steps.h"

#define LATTICE_COEFF_AVX2_INLINE __attribute__((always_inline)) inline

namespace lattice::ring::detail {

namespace {

// Per-row broadcast constants: q, 2q for the lazy forms, and mred in normal and half-swapped
// order, as mulLo64x4 takes them.
struct montConsts {
  __m256i q, twoq, mred, mredSwapped;
};

// For x, y below 2^32 and q below 2^32: lazy = q - hi(m q), m = lo(x y) * mred, which is
// MRedLazy(x, y) since hi(x y) = 0. hi(m q) = (hi32(m) q + (lo32(m) q >> 32)) >> 32
// exactly: the sum stays below 2^64.
LATTICE_COEFF_AVX2_INLINE __m256i mredLazy4(__m256i x, __m256i y, const montConsts& k) {
  const __m256i m = mulLo64x4(_mm256_mul_epu32(x, y), k.mred, k.mredSwapped);
  const __m256i lo = _mm256_mul_epu32(m, k.q);
  const __m256i hi = _mm256_mul_epu32(_mm256_srli_epi64(m, 32), k.q);
  const __m256i h = _mm256_srli_epi64(_mm256_add_epi64(hi, _mm256_srli_epi64(lo, 32)), 32);
  return _mm256_sub_epi64(k.q, h);
}

// The lazy product in [1, q] combined with c; its reduced form (MRed) is lazy, or 0 when
// lazy = q.
template <MontOp op>
LATTICE_COEFF_AVX2_INLINE __m256i combine4(__m256i lazy, __m256i c, const montConsts& k) {
  if constexpr (montLazy(op)) {
    switch (op) {
      case MontOp::MulLazy: return lazy;
      case MontOp::LazyThenAddLazy: return _mm256_add_epi64(c, lazy);
      case MontOp::LazyThenSubLazy: return _mm256_sub_epi64(_mm256_add_epi64(c, k.twoq), lazy);
      default: return _mm256_sub_epi64(k.twoq, lazy);  // LazyThenNeg
    }
  } else {
    // cmpeq sets all bits exactly in lanes where lazy equals q, and andnot clears those lanes:
    // with q = 17, 17 becomes 0 and 5 stays 5.
    const __m256i v = _mm256_andnot_si256(_mm256_cmpeq_epi64(lazy, k.q), lazy);
    switch (op) {
      case MontOp::Mul: return v;
      case MontOp::ThenAdd: return cred4(_mm256_add_epi64(c, v), k.q);
      case MontOp::ThenAddLazy: return _mm256_add_epi64(c, v);
      case MontOp::ThenSub: return cred4(_mm256_sub_epi64(_mm256_add_epi64(c, k.q), v), k.q);
      default: return _mm256_sub_epi64(_mm256_add_epi64(c, k.q), v);  // ThenSubLazy
    }
  }
}

template <MontOp op, bool Broadcast>
void montRow(const uint64_t* a, const uint64_t* b, uint64_t s, uint64_t* c, size_t n,
             uint64_t q, uint64_t mred) {
  const __m256i MRED = bcast4(mred);
  const montConsts k{bcast4(q), bcast4(2 * q), MRED, swapHalves4(MRED)};
  const __m256i HIGH = bcast4(0xFFFFFFFF00000000ULL);
  __m256i y = bcast4(s);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i x = load4(a + i);
    if constexpr (!Broadcast) y = load4(b + i);
    // testz is true only when no lane of x or y has a bit in the top 32; otherwise the whole block
    // of four goes through the scalar step, since _mm256_mul_epu32 would drop those bits.
    if (!_mm256_testz_si256(_mm256_or_si256(x, y), HIGH)) [[unlikely]] {
      for (size_t j = i; j < i + 4; ++j) c[j] = montStep<op>(a[j], Broadcast ? s : b[j], c[j], q, mred);
      continue;
    }
    // combine4 never reads c for these three ops, so the load is skipped and zero is passed
    // instead.
    const __m256i cv = op == MontOp::Mul || op == MontOp::MulLazy || op == MontOp::LazyThenNeg
                           ? _mm256_setzero_si256()
                           : load4(c + i);
    store4(c + i, combine4<op>(mredLazy4(x, y, k), cv, k));
  }
  for (; i < n; ++i) c[i] = montStep<op>(a[i], Broadcast ? s : b[i], c[i], q, mred);
}

template <AddOp op>
void addRow(const uint64_t* a, const uint64_t* b, uint64_t s, uint64_t* c, size_t n, uint64_t q) {
  const __m256i Q = bcast4(q);
  // SubScalar adds q - s so one add-and-reduce line serves both scalar forms: with q = 17 and s =
  // 5, S = 12, and x = 3 gives 15, which is 3 - 5 mod 17.
  const __m256i S = bcast4(op == AddOp::SubScalar ? q - s : s);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i x = load4(a + i);
    __m256i r;
    if constexpr (op == AddOp::Add) {
      r = cred4(_mm256_add_epi64(x, load4(b + i)), Q);
    } else if constexpr (op == AddOp::AddLazy) {
      r = _mm256_add_epi64(x, load4(b + i));
    } else if constexpr (op == AddOp::Sub) {
      r = cred4(_mm256_sub_epi64(_mm256_add_epi64(x, Q), load4(b + i)), Q);
    } else if constexpr (op == AddOp::SubLazy) {
      r = _mm256_sub_epi64(_mm256_add_epi64(x, Q), load4(b + i));
    } else if constexpr (op == AddOp::AddScalar || op == AddOp::SubScalar) {
      r = cred4(_mm256_add_epi64(x, S), Q);
    } else {
      r = _mm256_sub_epi64(Q, x);
    }
    store4(c + i, r);
  }
  // A null b reads as 0 in the tail, so the scalar and negation forms may be called without a row.
  for (; i < n; ++i) c[i] = addStep<op>(a[i], b ? b[i] : 0, s, q);
}

}  // namespace

void montgomeryRowAVX2(MontOp op, const uint64_t* a, const uint64_t* b, uint64_t* c, size_t n, uint64_t q,
                       uint64_t mredconstant) {
  withMontOp(op, [&](auto k) { montRow<decltype(k)::value, false>(a, b, 0, c, n, q, mredconstant); });
}

void montgomeryScalarAVX2(MontOp op, const uint64_t* a, uint64_t s, uint64_t* c, size_t n, uint64_t q,
                          uint64_t mredconstant) {
  // b is null here; with Broadcast set, montRow reads s instead of b in both the vector loop and
  // the tail.
  withMontOp(op, [&](auto k) { montRow<decltype(k)::value, true>(a, nullptr, s, c, n, q, mredconstant); });
}

void additiveAVX2(AddOp op, const uint64_t* a, const uint64_t* b, uint64_t s, uint64_t* c, size_t n, uint64_t q) {
  withAddOp(op, [&](auto k) { addRow<decltype(k)::value>(a, b, s, c, n, q); });
}

}  // namespace lattice::ring::detail
