// The one-coefficient steps of the vector paths of the digit kernels
// (digit_kernels_avx512.cpp, digit_kernels_avx2.cpp), for the coefficients a vector block
// does not cover: the scalar formulas of digit_kernels.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lattice/ring/modular_reduction.h"

namespace lattice::ring::detail {

// How far ahead of its reads a packed sum asks for key lines, in bytes: past the next
// page boundary, which the hardware's stream does not cross.
inline constexpr size_t kPackedPrefetchAhead = 4096;

// A packed sum over groups of `stride` words (8 per term) starting at term firstTerm: the
// offset in words of the group whose lines the first group asks for, the first past a
// page ahead.
inline size_t packedAheadStart(size_t firstTerm, size_t stride) {
  return 8 * firstTerm + (kPackedPrefetchAhead / (8 * stride) + 1) * stride;
}

// Asks for the lines of the group at offset ahead (stride words), up to the end of the
// block (size words).
inline void prefetchPackedGroup(const uint64_t* words, size_t ahead, size_t stride, size_t size) {
  for (size_t l = 0; l < stride && ahead + l < size; l += 8) __builtin_prefetch(words + ahead + l, 0, 3);
}

// Digit rows written in one sweep over the input row.
inline constexpr size_t kDigitGroup = 8;

inline uint64_t lo32(uint64_t x) { return x & 0xffffffffu; }

// The digit of x at shift s (all shifted out from 64 on).
inline uint64_t digitAt(uint64_t x, int s, uint64_t mask) { return s >= 64 ? 0 : (x >> s) & mask; }

// Coefficient i of the sums over rows: a0[i] = s0[i] + sum over t of lo32(d[t][i])·lo32(k0[t][i]),
// a1 likewise; s0, s1 null for 0; IMForm of the sums with imform.
inline void sumStep(const uint64_t* const* d, const uint64_t* const* k0, const uint64_t* const* k1, size_t terms,
                    const uint64_t* s0, const uint64_t* s1, uint64_t* a0, uint64_t* a1, size_t i, bool imform,
                    uint64_t q, uint64_t mred) {
  uint64_t x0 = s0 ? s0[i] : 0;
  uint64_t x1 = s1 ? s1[i] : 0;
  for (size_t t = 0; t < terms; ++t) {
    const uint64_t v = lo32(d[t][i]);
    x0 += v * lo32(k0[t][i]);
    x1 += v * lo32(k1[t][i]);
  }
  a0[i] = imform ? IMForm(x0, q, mred) : x0;
  a1[i] = imform ? IMForm(x1, q, mred) : x1;
}

// The same over a packed block, g the first line of the run's terms in coefficient i's
// group.
inline void sumPackedStep(const uint64_t* const* d, size_t c, const uint64_t* g, const uint64_t* s0,
                          const uint64_t* s1, uint64_t* a0, uint64_t* a1, size_t i, bool imform, uint64_t q,
                          uint64_t mred) {
  uint64_t x0 = s0 ? s0[i] : 0;
  uint64_t x1 = s1 ? s1[i] : 0;
  for (size_t t = 0; t < c; ++t) {
    const uint64_t v = lo32(d[t][i]);
    const uint64_t k = g[8 * t + i % 8];
    x0 += v * lo32(k);
    x1 += v * (k >> 32);
  }
  a0[i] = imform ? IMForm(x0, q, mred) : x0;
  a1[i] = imform ? IMForm(x1, q, mred) : x1;
}

}  // namespace lattice::ring::detail
