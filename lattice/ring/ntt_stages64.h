// The passes of the 64-bit-lane transforms (ntt_avx2_64.cpp, ntt_avx512_64.cpp) over
// whole vectors of a row, one or two stages at a time with broadcast roots, and their
// order down to (forward) or up from (backward) the stages each file takes in registers.
//
// L, the lanes, holds the vector type vec and its width kWidth, load and store, the
// constants of a modulus (consts), the root of a table index (rootAt) and the butterflies
// fwd<kShoup, kCorrect>, inv and invLast; a backward table k holds the roots k.backward
// and the factors of the last stage k.last (NInv, then w_1 * NInv). Only those files,
// compiled for the instructions of their lanes, include this header, and everything here
// is internal to each of them.
#pragma once

#include <bit>
#include <cstdint>

namespace lattice::ring {
namespace {

// Whether the forward stage with m groups and half-size t corrects (the reference rule
// of the lazy transform; the Shoup form corrects at every stage but the first).
inline bool forwardCorrects(bool shoup, int m, int t) {
  if (shoup) return m > 1;
  return m != 1 && (t == 1 || std::countr_zero(unsigned(m)) % 2 == 0);
}

// One forward stage (m groups of half-size t, a multiple of the width), src -> dst.
template <class L, bool kShoup, bool kC, class Roots>
void forwardRadix2(const uint64_t* src, uint64_t* dst, int m, int t, const Roots& roots,
                   const typename L::consts& c) {
  for (int j = 0; j < m; ++j) {
    const auto r = L::rootAt(roots, m + j);
    const uint64_t* x = src + 2 * t * j;
    uint64_t* y = dst + 2 * t * j;
    for (int i = 0; i < t; i += L::kWidth) {
      typename L::vec U = L::load(x + i), V = L::load(x + i + t);
      L::template fwd<kShoup, kC>(U, V, r, c);
      L::store(y + i, U);
      L::store(y + i + t, V);
    }
  }
}

// Stages (m, t) and (2m, t/2) in one pass, t/2 a multiple of the width.
template <class L, bool kShoup, bool kC1, bool kC2, class Roots>
void forwardRadix4(const uint64_t* src, uint64_t* dst, int m, int t, const Roots& roots,
                   const typename L::consts& c) {
  const int h = t / 2;
  for (int j = 0; j < m; ++j) {
    const auto r = L::rootAt(roots, m + j);
    const auto r0 = L::rootAt(roots, 2 * m + 2 * j);
    const auto r1 = L::rootAt(roots, 2 * m + 2 * j + 1);
    const uint64_t* x = src + 2 * t * j;
    uint64_t* y = dst + 2 * t * j;
    for (int i = 0; i < h; i += L::kWidth) {
      typename L::vec a0 = L::load(x + i), a1 = L::load(x + i + h);
      typename L::vec a2 = L::load(x + i + t), a3 = L::load(x + i + t + h);
      L::template fwd<kShoup, kC1>(a0, a2, r, c);
      L::template fwd<kShoup, kC1>(a1, a3, r, c);
      L::template fwd<kShoup, kC2>(a0, a1, r0, c);
      L::template fwd<kShoup, kC2>(a2, a3, r1, c);
      L::store(y + i, a0);
      L::store(y + i + h, a1);
      L::store(y + i + t, a2);
      L::store(y + i + t + h, a3);
    }
  }
}

// The forward stages t = N/2 .. tLast, p1 -> p2, two at a time after a single first one
// when their count is odd; m = 1 never corrects (the inputs are below 4Q). Returns the
// number of groups of the next stage, t = tLast / 2, which reads p2.
template <class L, bool kShoup, class Roots>
int forwardPasses(const uint64_t* p1, uint64_t* p2, int N, int tLast, const Roots& roots,
                  const typename L::consts& c) {
  const uint64_t* src = p1;
  int m = 1, t = N / 2;
  const int count = std::countr_zero(unsigned(N)) - std::countr_zero(unsigned(tLast));
  if (count % 2 == 1) {
    forwardRadix2<L, kShoup, false>(src, p2, m, t, roots, c);
    src = p2;
    m *= 2;
    t /= 2;
  }
  for (; t >= 2 * tLast; m *= 4, t /= 4) {
    const bool c1 = forwardCorrects(kShoup, m, t), c2 = forwardCorrects(kShoup, 2 * m, t / 2);
    if (c1 && c2) {
      forwardRadix4<L, kShoup, true, true>(src, p2, m, t, roots, c);
    } else if (c1) {
      forwardRadix4<L, kShoup, true, false>(src, p2, m, t, roots, c);
    } else if (c2) {
      forwardRadix4<L, kShoup, false, true>(src, p2, m, t, roots, c);
    } else {
      forwardRadix4<L, kShoup, false, false>(src, p2, m, t, roots, c);
    }
    src = p2;
  }
  return m;
}

// One backward stage of half-size t (m groups) in place; kLast: t = N/2 with NInv.
template <class L, bool kLast, class T>
void backwardRadix2(uint64_t* p, int m, int t, const T& k, const typename L::consts& c) {
  const auto nInv = L::rootAt(k.last, 0), w1 = L::rootAt(k.last, 1);
  for (int j = 0; j < m; ++j) {
    const auto r = L::rootAt(k.backward, m + j);
    uint64_t* x = p + 2 * t * j;
    for (int i = 0; i < t; i += L::kWidth) {
      typename L::vec U = L::load(x + i), V = L::load(x + i + t);
      if constexpr (kLast) {
        L::invLast(U, V, nInv, w1, c);
      } else {
        L::inv(U, V, r, c);
      }
      L::store(x + i, U);
      L::store(x + i + t, V);
    }
  }
}

// Stages t (2m groups) and 2t (m groups) in place; kLast: the second is t = N/2.
template <class L, bool kLast, class T>
void backwardRadix4(uint64_t* p, int m, int t, const T& k, const typename L::consts& c) {
  const auto nInv = L::rootAt(k.last, 0), w1 = L::rootAt(k.last, 1);
  for (int j = 0; j < m; ++j) {
    const auto r0 = L::rootAt(k.backward, 2 * m + 2 * j);
    const auto r1 = L::rootAt(k.backward, 2 * m + 2 * j + 1);
    const auto r = L::rootAt(k.backward, m + j);
    uint64_t* x = p + 4 * t * j;
    for (int i = 0; i < t; i += L::kWidth) {
      typename L::vec a0 = L::load(x + i), a1 = L::load(x + i + t);
      typename L::vec a2 = L::load(x + i + 2 * t), a3 = L::load(x + i + 3 * t);
      L::inv(a0, a1, r0, c);
      L::inv(a2, a3, r1, c);
      if constexpr (kLast) {
        L::invLast(a0, a2, nInv, w1, c);
        L::invLast(a1, a3, nInv, w1, c);
      } else {
        L::inv(a0, a2, r, c);
        L::inv(a1, a3, r, c);
      }
      L::store(x + i, a0);
      L::store(x + i + t, a1);
      L::store(x + i + 2 * t, a2);
      L::store(x + i + 3 * t, a3);
    }
  }
}

// The backward stages t = tFirst .. N/2 in place, two at a time after a single first one
// when their count is odd; the last pass ends with the factor NInv.
template <class L, class T>
void backwardPasses(uint64_t* p, int N, int tFirst, const T& k, const typename L::consts& c) {
  const int count = std::countr_zero(unsigned(N)) - std::countr_zero(unsigned(tFirst));
  int t = tFirst;
  if (count % 2 == 1) {
    if (count == 1) return backwardRadix2<L, true>(p, 1, t, k, c);
    backwardRadix2<L, false>(p, N / (2 * t), t, k, c);
    t *= 2;
  }
  for (; 4 * t < N; t *= 4) backwardRadix4<L, false>(p, N / (4 * t), t, k, c);
  backwardRadix4<L, true>(p, 1, t, k, c);
}

}  // namespace
}  // namespace lattice::ring
