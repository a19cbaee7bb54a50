// Shared helpers of the blind-rotation tests: parameter sets, the secret in coefficient
// form, LWE ciphertexts built from a chosen mask and chosen phases (so the phase after
// the switch to 2N is known exactly), and the expected rotations.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/core/rlwe/decryptor.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/parameters_literal.h"
#include "lattice/core/rlwe/plaintext.h"
#include "lattice/core/rlwe/secret_key.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/rings.h"

namespace lattice::blindrot::testing {

// 2^27 - 2^11 + 1, the gate modulus (1 mod 2048).
inline constexpr uint64_t GateQ = 134215681;

inline rlwe::Parameters mustParams(int logN, std::vector<uint64_t> q, bool ntt) {
  rlwe::ParametersLiteral lit;
  lit.LogN = logN;
  lit.Q = std::move(q);
  lit.NTTFlag = ntt;
  auto [params, err] = rlwe::NewParametersFromLiteral(lit);
  if (err) throw std::runtime_error("parameters: " + err.Message());
  return params;
}

// The gate test functions of the identity and of AND.
inline double gID(double x) { return x >= 0 ? 1.0 : -1.0; }
inline double gAND(double x) { return x >= 0.25 ? 1.0 : -1.0; }

// The value a rotation by X^t (t modulo 2N) brings into the constant coefficient of a
// test polynomial of g over [-1, 1]: g at x = 2t'/N for the centred t' when -1 <= x < 1,
// and the negacyclic images -g(x - 2), -g(x + 2) beyond.
inline double valueAtPhase(const std::function<double(double)>& g, uint64_t t, int N) {
  const int64_t twoN = 2 * static_cast<int64_t>(N);
  int64_t c = static_cast<int64_t>(t % static_cast<uint64_t>(twoN));
  if (c >= N) c -= twoN;
  const double x = 2.0 * static_cast<double>(c) / N;
  if (x >= 1) return -g(x - 2);
  if (x < -1) return -g(x + 2);
  return g(x);
}

inline int64_t centred(uint64_t v, uint64_t q) {
  return v > q / 2 ? static_cast<int64_t>(v) - static_cast<int64_t>(q) : static_cast<int64_t>(v);
}

// The secret's coefficients over the first modulus, centred.
inline std::vector<int64_t> secretCoeffs(const rlwe::Parameters& p, const rlwe::SecretKey& sk) {
  const ring::Ring r = p.RingQ().AtLevel(0);
  ring::Poly c = sk.Value.Q.CopyNew();
  r.INTT(c, c);
  r.IMForm(c, c);
  const uint64_t q = p.Q()[0];
  std::vector<int64_t> s(c.Coeffs[0].size());
  for (size_t i = 0; i < s.size(); ++i) s[i] = centred(c.Coeffs[0][i], q);
  return s;
}

inline uint64_t mod2N(int64_t v, uint64_t twoN) {
  const int64_t m = v % static_cast<int64_t>(twoN);
  return static_cast<uint64_t>(m < 0 ? m + static_cast<int64_t>(twoN) : m);
}

// round(v·q / 2N): switching it back to 2N gives v exactly (q / 2N > 1).
inline uint64_t liftFrom2N(uint64_t v, uint64_t q, uint64_t twoN) {
  using u128 = unsigned __int128;
  return static_cast<uint64_t>((static_cast<u128>(v) * q * 2 + twoN) / (2 * static_cast<u128>(twoN)));
}

// The mask that the phase of coefficient k sees: coefficient k of (switched c1)·s is
// Σ_{j<=k} c1[k-j]·s_j - Σ_{j>k} c1[N+k-j]·s_j.
inline std::vector<uint64_t> maskOfCoefficient(const std::vector<uint64_t>& c1, int k, uint64_t twoN) {
  const int n = static_cast<int>(c1.size());
  std::vector<uint64_t> a(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) a[j] = j <= k ? c1[k - j] : (twoN - c1[n + k - j]) % twoN;
  return a;
}

// The phase after the switch of a body value b with that mask; an entry 0 is multiplied
// in like an entry 1 (it lands in the set of the identity).
inline uint64_t phaseOf(uint64_t b, const std::vector<uint64_t>& a, const std::vector<int64_t>& s, uint64_t twoN) {
  int64_t sum = static_cast<int64_t>(b);
  for (size_t j = 0; j < a.size(); ++j) {
    const int64_t aj = a[j] == 0 ? 1 : static_cast<int64_t>(a[j]);
    sum = (sum + aj * s[j]) % static_cast<int64_t>(twoN);
  }
  return mod2N(sum, twoN);
}

// An LWE ciphertext over pLWE (first modulus) whose coefficient-0 mask switches exactly
// to a0 (entries in [0, 2N), odd or 0) and whose coefficient k has switched phase
// phases[k]; other body coefficients are zero. In NTT form when ntt is set.
inline rlwe::Ciphertext lweWithPhases(const rlwe::Parameters& pLWE, int NBR, const std::vector<uint64_t>& a0,
                                      const std::map<int, uint64_t>& phases, const std::vector<int64_t>& s,
                                      bool ntt) {
  const uint64_t twoN = 2 * static_cast<uint64_t>(NBR);
  const uint64_t q = pLWE.Q()[0];
  const int n = pLWE.N();
  // a0[0] = c1[0] and a0[j] = -c1[n - j].
  std::vector<uint64_t> c1(static_cast<size_t>(n));
  c1[0] = a0[0];
  for (int j = 1; j < n; ++j) c1[n - j] = (twoN - a0[j]) % twoN;

  rlwe::Ciphertext ct = rlwe::NewCiphertext(pLWE, 1, 0);
  for (int i = 0; i < n; ++i) ct.Value[1].Coeffs[0][i] = liftFrom2N(c1[i], q, twoN);
  for (const auto& [k, t] : phases) {
    const std::vector<uint64_t> ak = maskOfCoefficient(c1, k, twoN);
    const uint64_t bk = mod2N(static_cast<int64_t>(t) - static_cast<int64_t>(phaseOf(0, ak, s, twoN)), twoN);
    ct.Value[0].Coeffs[0][k] = liftFrom2N(bk, q, twoN);
  }
  ct.MetaData->IsNTT = ntt;
  if (ntt) {
    const ring::Ring r = pLWE.RingQ().AtLevel(0);
    r.NTT(ct.Value[0], ct.Value[0]);
    r.NTT(ct.Value[1], ct.Value[1]);
  }
  return ct;
}

// Coefficients of F·X^t (negacyclic, t modulo 2N) from F's coefficients.
inline std::vector<uint64_t> rotate(std::span<const uint64_t> F, uint64_t t, uint64_t q) {
  const size_t n = F.size();
  t %= 2 * n;
  const bool neg = t >= n;
  const size_t u = t % n;
  std::vector<uint64_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    uint64_t v = i >= u ? F[i - u] : (q - F[n + i - u]) % q;
    if (neg) v = (q - v) % q;
    out[i] = v;
  }
  return out;
}

// Row 0 of ct's decryption in coefficient form.
inline std::vector<uint64_t> decryptRow0(const rlwe::Parameters& p, const rlwe::Decryptor& dec,
                                         const rlwe::Ciphertext& ct) {
  rlwe::Plaintext pt = rlwe::NewPlaintext(p);
  dec.Decrypt(ct, pt);
  const ring::Ring r = p.RingQ().AtLevel(0);
  if (pt.MetaData->IsNTT) r.INTT(pt.Value(), pt.Value());
  const auto& row = pt.Value().Coeffs[0];
  return {row.begin(), row.end()};
}

// The largest centred distance between two rows modulo q.
inline int64_t maxDistance(std::span<const uint64_t> x, std::span<const uint64_t> y, uint64_t q) {
  int64_t m = 0;
  for (size_t i = 0; i < x.size(); ++i) m = std::max(m, std::abs(centred((x[i] + q - y[i]) % q, q)));
  return m;
}

}  // namespace lattice::blindrot::testing
