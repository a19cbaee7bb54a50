// Shared helpers of the encryption, decryption and key-generation tests: the parameter
// sets, noise measurement, and keys or polynomials of deliberately wrong shapes.
#pragma once

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/parameters_literal.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/rings.h"
#include "lattice/utils/errors.h"

namespace lattice::rlwe::testing {

// The gate ring: N = 1024, one 27-bit modulus, no P.
inline constexpr uint64_t GateModulus = 134215681;

inline Parameters mustParams(const ParametersLiteral& lit) {
  auto [params, err] = NewParametersFromLiteral(lit);
  if (err) throw std::runtime_error("parameters: " + err.Message());
  return params;
}

inline Parameters gateParams(bool ntt = false) {
  ParametersLiteral lit;
  lit.LogN = 10;
  lit.Q = std::vector<uint64_t>{GateModulus};
  lit.NTTFlag = ntt;
  return mustParams(lit);
}

// LogN 10, three Q moduli and pCount P moduli, all generated.
inline Parameters chainParams(int pCount, bool ntt = false) {
  ParametersLiteral lit;
  lit.LogN = 10;
  lit.LogQ = std::vector<int>{45, 35, 35};
  lit.LogP = std::vector<int>(static_cast<size_t>(pCount), 40);
  lit.NTTFlag = ntt;
  return mustParams(lit);
}

// max |x| over the coefficients of p (rows 0..r.Level(), coefficient form, reduced),
// reconstructed modulo the product of those moduli and centred.
inline int64_t centredInfNorm(const ring::Ring& r, const ring::Poly& p) {
  std::vector<mpz_class> v(static_cast<size_t>(r.N()));
  r.PolyToBigintCentered(p, 1, v);
  mpz_class m = 0;
  for (const mpz_class& x : v) {
    mpz_class a = abs(x);
    if (a > m) m = a;
  }
  return m.fits_slong_p() ? m.get_si() : INT64_MAX;
}

// max |x| over rows 0..level of p, each row centred modulo its own modulus; -1 when two
// rows disagree on a coefficient (a small polynomial has the same centred value in
// every row).
inline int64_t centredRowsInfNorm(const std::vector<uint64_t>& moduli, const ring::Poly& p, int level) {
  int64_t m = 0;
  for (size_t j = 0; j < p.Coeffs[0].size(); ++j) {
    int64_t first = 0;
    for (int i = 0; i <= level; ++i) {
      const uint64_t q = moduli[static_cast<size_t>(i)];
      const uint64_t c = p.Coeffs[static_cast<size_t>(i)][j] % q;
      const int64_t x = c > q / 2 ? -static_cast<int64_t>(q - c) : static_cast<int64_t>(c);
      if (i == 0) {
        first = x;
      } else if (x != first) {
        return -1;
      }
      m = std::max<int64_t>(m, x < 0 ? -x : x);
    }
  }
  return m;
}

// The message of the Panic that f throws, or "" when it throws none.
template <typename F>
std::string panicMessage(F&& f) {
  try {
    f();
  } catch (const Panic& p) {
    return p.what();
  }
  return "";
}

}  // namespace lattice::rlwe::testing
