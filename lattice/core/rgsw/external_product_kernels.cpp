/*
 * Multiplies, coefficient by coefficient, the low 32 bits of a digit row with the low 32 bits of
 * two key rows, and either writes the two products into two accumulator rows or adds them there
 * with 64-bit wrap. Each public entry point first asks, once per process, whether the CPU has
 * AVX-512F. If it does not, it runs the scalar loop. Otherwise it checks the row lengths and runs
 * the eight-lane vector loop, which gives the same words.
 */
#include "lattice/core/rgsw/external_product_kernels.h"

// GCC 12 reports the deliberately undefined pass-through operand of the unmasked 512-bit
// intrinsics as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <immintrin.h>

#include <cstddef>

#include "lattice/utils/errors.h"

// Lets single functions use AVX-512 intrinsics without building the whole file for that target;
// such functions may run only after avx512() returns true.
#define LATTICE_RGSW_AVX512 __attribute__((target("avx512f")))

namespace lattice::rgsw {

namespace {

bool avx512() {
  // A function-local static, so the CPU is probed once, and its initialisation is thread-safe
  // under the C++ standard.
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return supported;
}

// The length comes from dn alone, and every other row must be at least that long or the call
// panics. Words past n in longer rows are left untouched.
void checkRows(RowIn dn, RowIn key0, RowIn key1, RowOut acc0, RowOut acc1) {
  const size_t n = dn.size();
  if (key0.size() < n || key1.size() < n || acc0.size() < n || acc1.size() < n) [[unlikely]] {
    Panicf("cannot multiply digit into key rows: rows shorter than %zu", n);
  }
}

inline uint64_t lo32(uint64_t x) { return x & 0xffffffffu; }

// kAdd picks at compile time between overwriting the accumulators and adding into them, so the
// branch is not in the loop.
template <bool kAdd>
LATTICE_RGSW_AVX512 void pairAVX512(const uint64_t* d, const uint64_t* k0, const uint64_t* k1, uint64_t* a0,
                                    uint64_t* a1, size_t n) {
  size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m512i x = _mm512_loadu_si512(d + j);
    // _mm512_mul_epu32 multiplies the low 32 bits of each 64-bit lane into a full 64-bit product,
    // the same as lo32(x)·lo32(k). For x = 2^32 + 3 and k = 5 the lane gets 15, so full words need
    // no masking here.
    __m512i p0 = _mm512_mul_epu32(x, _mm512_loadu_si512(k0 + j));
    __m512i p1 = _mm512_mul_epu32(x, _mm512_loadu_si512(k1 + j));
    if constexpr (kAdd) {
      p0 = _mm512_add_epi64(p0, _mm512_loadu_si512(a0 + j));
      p1 = _mm512_add_epi64(p1, _mm512_loadu_si512(a1 + j));
    }
    _mm512_storeu_si512(a0 + j, p0);
    _mm512_storeu_si512(a1 + j, p1);
  }
  // The tail covers n mod 8 words. For n = 20 the vector loop does j = 0 and 8, and this loop does
  // 16..19.
  for (; j < n; ++j) {
    const uint64_t x = lo32(d[j]);
    const uint64_t p0 = x * lo32(k0[j]);
    const uint64_t p1 = x * lo32(k1[j]);
    a0[j] = kAdd ? a0[j] + p0 : p0;
    a1[j] = kAdd ? a1[j] + p1 : p1;
  }
}

}  // namespace

namespace detail {

void mulCoeffsPair32Scalar(RowIn dn, RowIn key0, RowIn key1, RowOut acc0, RowOut acc1, bool add) {
  checkRows(dn, key0, key1, acc0, acc1);
  const size_t n = dn.size();
  const uint64_t* d = dn.data();
  const uint64_t* k0 = key0.data();
  const uint64_t* k1 = key1.data();
  uint64_t* a0 = acc0.data();
  uint64_t* a1 = acc1.data();
  for (size_t j = 0; j < n; ++j) {
    const uint64_t x = lo32(d[j]);
    const uint64_t p0 = x * lo32(k0[j]);
    const uint64_t p1 = x * lo32(k1[j]);
    a0[j] = add ? a0[j] + p0 : p0;
    a1[j] = add ? a1[j] + p1 : p1;
  }
}

}  // namespace detail

void mulCoeffsPair32(RowIn dn, RowIn key0, RowIn key1, RowOut acc0, RowOut acc1) {
  // The scalar path runs checkRows itself, so the check is not repeated here.
  if (!avx512()) return detail::mulCoeffsPair32Scalar(dn, key0, key1, acc0, acc1, false);
  checkRows(dn, key0, key1, acc0, acc1);
  pairAVX512<false>(dn.data(), key0.data(), key1.data(), acc0.data(), acc1.data(), dn.size());
}

void mulCoeffsThenAddPair32(RowIn dn, RowIn key0, RowIn key1, RowOut acc0, RowOut acc1) {
  if (!avx512()) return detail::mulCoeffsPair32Scalar(dn, key0, key1, acc0, acc1, true);
  checkRows(dn, key0, key1, acc0, acc1);
  pairAVX512<true>(dn.data(), key0.data(), key1.data(), acc0.data(), acc1.data(), dn.size());
}

}  // namespace lattice::rgsw
