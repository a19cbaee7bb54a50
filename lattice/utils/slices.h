// Helpers over contiguous sequences (std::vector, std::span, arrays): cyclic rotation,
// storage aliasing and distinctness.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <ranges>
#include <set>
#include <span>
#include <vector>

#include "lattice/utils/errors.h"

namespace lattice::utils {

namespace detail {

inline size_t rotationOffset(int64_t k, size_t n) {
  int64_t m = k % static_cast<int64_t>(n);
  return static_cast<size_t>(m < 0 ? m + static_cast<int64_t>(n) : m);
}

// Where a sequence's elements end; null when it has none.
template <std::ranges::contiguous_range S>
const void* storageEnd(const S& s) {
  const size_t n = std::ranges::size(s);
  return n == 0 ? nullptr : static_cast<const void*>(std::ranges::data(s) + n);
}

}  // namespace detail

// s rotated left by k in place: s[j] <- old s[(j + k) mod n], for any k (negative or
// beyond n). Follows the gcd(n, k) cycles, so each element moves once and no buffer
// is needed.
template <std::ranges::contiguous_range S>
void RotateSliceInPlace(S&& s, int64_t k) {
  auto* p = std::ranges::data(s);
  const size_t n = std::ranges::size(s);
  if (n == 0) return;
  const size_t r = detail::rotationOffset(k, n);
  if (r == 0) return;
  const size_t g = std::gcd(n, r);
  for (size_t j = 0; j < g; ++j) {
    auto t = std::move(p[j]);
    size_t idx = j;
    for (;;) {
      size_t x = idx + r;
      if (x >= n) x -= n;
      if (x == j) break;
      p[idx] = std::move(p[x]);
      idx = x;
    }
    p[idx] = std::move(t);
  }
}

// sout receives s rotated left by k: sout[j] = s[(j + k) mod n]. sout may be s itself
// (same first element), which rotates in place; any other overlap is not allowed.
template <std::ranges::contiguous_range S, std::ranges::contiguous_range O>
void RotateSliceAllocFree(const S& s, int64_t k, O&& sout) {
  const size_t n = std::ranges::size(s);
  if (std::ranges::size(sout) != n) Panicf("cannot RotateSliceAllocFree: s and sout of different lengths");
  if (n == 0) return;
  const size_t r = detail::rotationOffset(k, n);
  const auto* in = std::ranges::data(s);
  auto* out = std::ranges::data(sout);
  if (static_cast<const void*>(in) == static_cast<const void*>(out)) {
    RotateSliceInPlace(sout, static_cast<int64_t>(r));
    return;
  }
  std::copy(in + r, in + n, out);
  std::copy(in, in + r, out + (n - r));
}

// Whether a and b both hold at least one element and their elements end at the same
// address, that is, they share their storage (a vector and a view of its tail do).
template <std::ranges::contiguous_range A, std::ranges::contiguous_range B>
bool Alias1D(const A& a, const B& b) {
  const void* ea = detail::storageEnd(a);
  return ea != nullptr && ea == detail::storageEnd(b);
}

// The same test on two sequences of rows (the outer sequences).
template <std::ranges::contiguous_range A, std::ranges::contiguous_range B>
bool Alias2D(const A& a, const B& b) {
  return Alias1D(a, b);
}

// True when no value occurs twice.
template <std::ranges::input_range S>
bool AllDistinct(const S& s) {
  std::set<std::ranges::range_value_t<S>> seen;
  for (const auto& v : s) {
    if (!seen.insert(v).second) return false;
  }
  return true;
}

}  // namespace lattice::utils
