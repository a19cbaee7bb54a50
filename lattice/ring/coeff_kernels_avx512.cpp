/*
 * Applies Montgomery multiplication, alone or combined with the words of c, and modular add,
 * subtract and negate to rows of 64-bit words, eight lanes per iteration, with the last n mod 8
 * words done by the scalar montStep or addStep. The public entries turn the run-time op into a
 * template argument through withMontOp or withAddOp. Montgomery rows then split by modulus: below
 * 2^32 the 32-bit lane formula runs and hands any block with a wider operand to the scalar step,
 * while from 2^32 on the full 64-bit formula runs on every block. The accumulating ops read c
 * before overwriting it.
 */
#include "lattice/ring/coeff_kernels_avx512.h"

#include <immintrin.h>

#include "lattice/ring/avx512_words.h"
#include "lattice/ring/coeff_kernels_steps.h"
#include "lattice/ring/modular_reduction.h"

#define LATTICE_COEFF_AVX512_INLINE __attribute__((always_inline)) inline

namespace lattice::ring::detail {

namespace {

// min(x, x - q): x - q when x >= q, else x (the wrapped difference exceeds x).
LATTICE_COEFF_AVX512_INLINE __m512i cred8(__m512i x, __m512i q) {
  // With q = 17, x = 20 gives min(20, 3) = 3, while x = 5 wraps 5 - 17 to 2^64 - 12, so min keeps
  // 5. It subtracts once only, so x must be below 2q to land in [0, q).
  return _mm512_min_epu64(x, _mm512_sub_epi64(x, q));
}

// For x, y below 2^32 and q below 2^32: lazy = q - hi(m q), m = lo(x y) * mred, which is
// MRedLazy(x, y) since hi(x y) = 0; reduced = lazy, or 0 when lazy = q, which is MRed.
// hi(m q) = (hi32(m) q + (lo32(m) q >> 32)) >> 32 exactly: the sum stays below 2^64.
LATTICE_COEFF_AVX512_INLINE __m512i mredLazy8(__m512i x, __m512i y, __m512i q, __m512i mred) {
  const __m512i p = _mm512_mul_epu32(x, y);
  // Only the low 64 bits of p * mred are kept, which is the m of the Montgomery step.
  const __m512i m = _mm512_mullo_epi64(p, mred);
  const __m512i lo = _mm512_mul_epu32(m, q);
  const __m512i hi = _mm512_mul_epu32(_mm512_srli_epi64(m, 32), q);
  const __m512i h = _mm512_srli_epi64(_mm512_add_epi64(hi, _mm512_srli_epi64(lo, 32)), 32);
  return _mm512_sub_epi64(q, h);
}

template <MontOp op>
LATTICE_COEFF_AVX512_INLINE __m512i combine8(__m512i lazy, __m512i c, __m512i q, __m512i twoq) {
  switch (op) {
    case MontOp::Mul:
      // cred8 maps lazy in [1, q] onto [0, q): only lazy = q becomes 0, as the reduced form
      // requires.
      return cred8(lazy, q);
    case MontOp::MulLazy:
      return lazy;
    case MontOp::ThenAdd:
      return cred8(_mm512_add_epi64(c, cred8(lazy, q)), q);
    case MontOp::ThenAddLazy:
      return _mm512_add_epi64(c, cred8(lazy, q));
    case MontOp::LazyThenAddLazy:
      return _mm512_add_epi64(c, lazy);
    case MontOp::ThenSub:
      return cred8(_mm512_sub_epi64(_mm512_add_epi64(c, q), cred8(lazy, q)), q);
    case MontOp::ThenSubLazy:
      return _mm512_sub_epi64(_mm512_add_epi64(c, q), cred8(lazy, q));
    case MontOp::LazyThenSubLazy:
      // Adding 2q before subtracting keeps the result from going below c, since lazy is at most q.
      return _mm512_sub_epi64(_mm512_add_epi64(c, twoq), lazy);
    case MontOp::LazyThenNeg:
      return _mm512_sub_epi64(twoq, lazy);
  }
  return lazy;
}

template <MontOp op, bool Broadcast>
void montRow(const uint64_t* a, const uint64_t* b, uint64_t s, uint64_t* c,
             size_t n, uint64_t q, uint64_t mred) {
  const __m512i Q = _mm512_set1_epi64(static_cast<long long>(q));
  const __m512i TWOQ = _mm512_set1_epi64(static_cast<long long>(2 * q));
  const __m512i MRED = _mm512_set1_epi64(static_cast<long long>(mred));
  const __m512i HIGH = _mm512_set1_epi64(static_cast<long long>(0xFFFFFFFF00000000ULL));
  __m512i y = _mm512_set1_epi64(static_cast<long long>(s));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512i x = _mm512_loadu_si512(a + i);
    if constexpr (!Broadcast) y = _mm512_loadu_si512(b + i);
    // The mask is nonzero when any of the eight lanes of x or y has a bit above bit 31; the block
    // then goes word by word through the scalar step.
    if (_mm512_test_epi64_mask(_mm512_or_si512(x, y), HIGH)) [[unlikely]] {
      for (size_t k = i; k < i + 8; ++k) c[k] = montStep<op>(a[k], Broadcast ? s : b[k], c[k], q, mred);
      continue;
    }
    // c is loaded for every op, though combine8 ignores it for Mul, MulLazy and LazyThenNeg.
    const __m512i cv = _mm512_loadu_si512(c + i);
    _mm512_storeu_si512(c + i, combine8<op>(mredLazy8(x, y, Q, MRED), cv, Q, TWOQ));
  }
  for (; i < n; ++i) c[i] = montStep<op>(a[i], Broadcast ? s : b[i], c[i], q, mred);
}

// Moduli from 2^32 on: the scalar formulas word for word on any 64-bit operands, with
// hi(x y) and hi(m q) built exactly. The reduced product is MRed's hi - h (+ q when
// hi < h); the lazy one MRedLazy's hi + q - h.
template <MontOp op, bool Broadcast>
void montRow64(const uint64_t* a, const uint64_t* b, uint64_t s, uint64_t* c,
               size_t n, uint64_t q, uint64_t mred) {
  constexpr bool kLazy = montLazy(op);
  const __m512i Q = _mm512_set1_epi64(static_cast<long long>(q));
  const __m512i TWOQ = _mm512_set1_epi64(static_cast<long long>(2 * q));
  const __m512i MRED = _mm512_set1_epi64(static_cast<long long>(mred));
  const __m512i QH = _mm512_set1_epi64(static_cast<long long>(q >> 32));
  __m512i y = _mm512_set1_epi64(static_cast<long long>(s));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512i x = _mm512_loadu_si512(a + i);
    if constexpr (!Broadcast) y = _mm512_loadu_si512(b + i);
    // mulHi64x8 takes the second operand's upper half precomputed; QH plays the same role for q
    // below.
    const __m512i hi = mulHi64x8(x, y, _mm512_srli_epi64(y, 32));
    const __m512i m = _mm512_mullo_epi64(_mm512_mullo_epi64(x, y), MRED);
    const __m512i h = mulHi64x8(m, Q, QH);
    __m512i v;
    if constexpr (kLazy) {
      // h = hi(m q) is below q because m is below 2^64, so hi + q - h never drops below hi.
      v = _mm512_sub_epi64(_mm512_add_epi64(hi, Q), h);
    } else {
      const __m512i d = _mm512_sub_epi64(hi, h);
      // Where hi < h unsigned, d has wrapped, and adding q gives hi - h + q: with q = 2^32 + 15,
      // hi = 3 and h = 10, the result is 2^32 + 8.
      v = _mm512_mask_add_epi64(d, _mm512_cmplt_epu64_mask(hi, h), d, Q);
    }
    __m512i r;
    if constexpr (op == MontOp::Mul || op == MontOp::MulLazy) {
      r = v;
    } else {
      const __m512i cv = _mm512_loadu_si512(c + i);
      switch (op) {
        case MontOp::ThenAdd: r = cred8(_mm512_add_epi64(cv, v), Q); break;
        case MontOp::ThenAddLazy:
        // Both add c to v unchanged; kLazy already decided above whether v is the lazy or the
        // reduced product.
        case MontOp::LazyThenAddLazy: r = _mm512_add_epi64(cv, v); break;
        case MontOp::ThenSub: r = cred8(_mm512_sub_epi64(_mm512_add_epi64(cv, Q), v), Q); break;
        case MontOp::ThenSubLazy: r = _mm512_sub_epi64(_mm512_add_epi64(cv, Q), v); break;
        case MontOp::LazyThenSubLazy: r = _mm512_sub_epi64(_mm512_add_epi64(cv, TWOQ), v); break;
        default: r = _mm512_sub_epi64(TWOQ, v); break;  // LazyThenNeg
      }
    }
    _mm512_storeu_si512(c + i, r);
  }
  for (; i < n; ++i) c[i] = montStep<op>(a[i], Broadcast ? s : b[i], c[i], q, mred);
}

template <MontOp op, bool Broadcast>
void montRowAny(const uint64_t* a, const uint64_t* b, uint64_t s, uint64_t* c, size_t n, uint64_t q,
                uint64_t mred) {
  // q >> 32 is nonzero from 2^32 on: q = 2^32 + 15 gives 1 and takes the 64-bit path, while q =
  // 2^31 - 1 gives 0.
  if (q >> 32) return montRow64<op, Broadcast>(a, b, s, c, n, q, mred);
  montRow<op, Broadcast>(a, b, s, c, n, q, mred);
}

template <bool Broadcast>
void montDispatch(MontOp op, const uint64_t* a, const uint64_t* b, uint64_t s, uint64_t* c, size_t n,
                  uint64_t q, uint64_t mred) {
  // k's type carries the op as a constant, so montRowAny is instantiated once per op and per
  // Broadcast value.
  withMontOp(op, [&](auto k) { montRowAny<decltype(k)::value, Broadcast>(a, b, s, c, n, q, mred); });
}

template <AddOp op>
void addRow(const uint64_t* a, const uint64_t* b, uint64_t s, uint64_t* c,
            size_t n, uint64_t q) {
  const __m512i Q = _mm512_set1_epi64(static_cast<long long>(q));
  // As in the AVX2 path, SubScalar becomes an addition of q - s, reduced once by cred8.
  const __m512i S = _mm512_set1_epi64(static_cast<long long>(op == AddOp::SubScalar ? q - s : s));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512i x = _mm512_loadu_si512(a + i);
    __m512i r;
    if constexpr (op == AddOp::Add) {
      r = cred8(_mm512_add_epi64(x, _mm512_loadu_si512(b + i)), Q);
    } else if constexpr (op == AddOp::AddLazy) {
      r = _mm512_add_epi64(x, _mm512_loadu_si512(b + i));
    } else if constexpr (op == AddOp::Sub) {
      r = cred8(_mm512_sub_epi64(_mm512_add_epi64(x, Q), _mm512_loadu_si512(b + i)), Q);
    } else if constexpr (op == AddOp::SubLazy) {
      r = _mm512_sub_epi64(_mm512_add_epi64(x, Q), _mm512_loadu_si512(b + i));
    } else if constexpr (op == AddOp::AddScalar || op == AddOp::SubScalar) {
      r = cred8(_mm512_add_epi64(x, S), Q);
    } else {
      r = _mm512_sub_epi64(Q, x);
    }
    _mm512_storeu_si512(c + i, r);
  }
  // A null b reads as 0 in the tail, so the scalar and negation forms accept a null row.
  for (; i < n; ++i) c[i] = addStep<op>(a[i], b ? b[i] : 0, s, q);
}

}  // namespace

void montgomeryRowAVX512(MontOp op, const uint64_t* a, const uint64_t* b, uint64_t* c, size_t n,
                         uint64_t q, uint64_t mredconstant) {
  montDispatch<false>(op, a, b, 0, c, n, q, mredconstant);
}

void montgomeryScalarAVX512(MontOp op, const uint64_t* a, uint64_t s, uint64_t* c, size_t n,
                            uint64_t q, uint64_t mredconstant) {
  montDispatch<true>(op, a, nullptr, s, c, n, q, mredconstant);
}

void additiveAVX512(AddOp op, const uint64_t* a, const uint64_t* b, uint64_t s, uint64_t* c,
                    size_t n, uint64_t q) {
  withAddOp(op, [&](auto k) { addRow<decltype(k)::value>(a, b, s, c, n, q); });
}

}  // namespace lattice::ring::detail
