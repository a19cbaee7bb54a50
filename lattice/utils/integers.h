// Small integer helpers.
#pragma once

#include <concepts>

namespace lattice::utils {

// The greatest common divisor by Euclid's algorithm (GCD(0, 0) = 0).
template <std::unsigned_integral T>
constexpr T GCD(T a, T b) {
  while (b != 0) {
    T r = a % b;
    a = b;
    b = r;
  }
  return a;
}

template <std::totally_ordered T>
constexpr T Min(T a, T b) {
  return b < a ? b : a;
}

template <std::totally_ordered T>
constexpr T Max(T a, T b) {
  return a < b ? b : a;
}

}  // namespace lattice::utils
