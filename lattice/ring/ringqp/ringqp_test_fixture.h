// The pair ring shared by the ringqp tests: degree 16, Q of three primes, P of two.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "lattice/ring/ringqp/rings.h"
#include "lattice/ring/rns_reference_test.h"

namespace lattice::ringqp::testing {

inline constexpr int kN = 16;

inline const Ring& PairRing() {
  static const Ring r = [] {
    std::set<uint64_t> used;
    const int qBits[] = {55, 50, 58};
    const int pBits[] = {60, 59};
    auto rq = ring::NewRingFromType(kN, ring::rnstest::NTTPrimes(qBits, kN, used), ring::Standard);
    auto rp = ring::NewRingFromType(kN, ring::rnstest::NTTPrimes(pBits, kN, used), ring::Standard);
    if (!rq || !rp) throw std::runtime_error("test rings");
    return Ring(*rq, *rp);
  }();
  return r;
}

// Coefficient j of row i holds seed + 1000 i + j (below every modulus).
inline void Fill(ring::Poly& p, uint64_t seed) {
  for (size_t i = 0; i < p.Coeffs.size(); ++i)
    for (size_t j = 0; j < p.Coeffs[i].size(); ++j) p.Coeffs[i][j] = seed + 1000 * i + j;
}

}  // namespace lattice::ringqp::testing
