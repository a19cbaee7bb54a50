// Shared pieces of the rgsw tests: parameter sets, a secret key with the objects bound to
// it, uniform polynomials, noiseless RGSW ciphertexts and noise measurement.
#pragma once

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "lattice/core/rgsw/rgsw.h"
#include "lattice/core/rlwe/rlwe.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/rings.h"

namespace lattice::rgsw::testing {

// The gate ring: N = 1024, one 27-bit modulus, no P.
inline constexpr uint64_t GateModulus = 134215681;

inline rlwe::Parameters mustParams(const rlwe::ParametersLiteral& lit) {
  auto [params, err] = rlwe::NewParametersFromLiteral(lit);
  if (err) throw std::runtime_error("parameters: " + err.Message());
  return params;
}

inline rlwe::Parameters gateParams() {
  rlwe::ParametersLiteral lit;
  lit.LogN = 10;
  lit.Q = std::vector<uint64_t>{GateModulus};
  lit.NTTFlag = true;
  return mustParams(lit);
}

// Generated moduli of the given sizes, NTT flag set.
inline rlwe::Parameters genParams(int logN, std::vector<int> logQ, std::vector<int> logP) {
  rlwe::ParametersLiteral lit;
  lit.LogN = logN;
  lit.LogQ = std::move(logQ);
  lit.LogP = std::move(logP);
  lit.NTTFlag = true;
  return mustParams(lit);
}

// Uniform residues in rows 0..r.Level().
inline ring::Poly uniformPoly(const ring::Ring& r, uint64_t seed) {
  std::mt19937_64 rng(seed);
  ring::Poly p = r.NewPoly();
  for (int i = 0; i <= r.Level(); ++i) {
    const uint64_t q = r.SubRings()[static_cast<size_t>(i)]->Modulus;
    for (uint64_t& c : p.Coeffs[static_cast<size_t>(i)]) c = rng() % q;
  }
  return p;
}

// X^k (0 <= k < N) in coefficient form at the ring's level.
inline ring::Poly monomial(const ring::Ring& r, int k) {
  ring::Poly p = r.NewPoly();
  for (auto& row : p.Coeffs) row[static_cast<size_t>(k)] = 1;
  return p;
}

// max |x| over the coefficients of p (coefficient form, rows 0..r.Level()), the value
// reconstructed modulo the product of those moduli and centred.
inline mpz_class centredInfNorm(const ring::Ring& r, const ring::Poly& p) {
  std::vector<mpz_class> v(static_cast<size_t>(r.N()));
  r.PolyToBigintCentered(p, 1, v);
  mpz_class m = 0;
  for (const mpz_class& x : v) {
    mpz_class a = abs(x);
    if (a > m) m = a;
  }
  return m;
}

// A noiseless RGSW ciphertext of m (coefficient form): zero encryptions left at zero,
// then m times the gadget vector. The external product by it is exactly op0 · m.
inline Ciphertext trivialCiphertext(const rlwe::Parameters& params, int levelQ, int levelP, int w,
                                    const ring::Poly& m) {
  Ciphertext ct = NewCiphertext(params, levelQ, levelP, w);
  const ring::Ring rQ = params.RingQ().AtLevel(levelQ);
  ring::Poly buff = rQ.NewPoly();
  rQ.NTT(m, buff);
  rQ.MForm(buff, buff);
  Error err = rlwe::AddPolyTimesGadgetVectorToGadgetCiphertext(buff, {&ct.Value[0], &ct.Value[1]},
                                                               params.RingQP(), buff);
  if (err) ADD_FAILURE() << err.Message();
  return ct;
}

// Parameters, a secret key and the encryptors and decryptor bound to it.
struct KeyContext {
  rlwe::Parameters params;
  std::shared_ptr<rlwe::SecretKey> sk;
  std::optional<rlwe::Encryptor> rlweEnc;
  std::optional<Encryptor> enc;
  std::optional<rlwe::Decryptor> dec;

  explicit KeyContext(rlwe::Parameters p) : params(std::move(p)) {
    rlwe::KeyGenerator kgen = rlwe::NewKeyGenerator(params);
    sk = kgen.GenSecretKeyNew();
    rlweEnc.emplace(rlwe::NewEncryptor(params, sk));
    enc.emplace(rgsw::NewEncryptor(params, sk));
    dec.emplace(rlwe::NewDecryptor(params, sk));
  }

  // An NTT-form encryption at level of msg (coefficient form).
  rlwe::Ciphertext encrypt(int level, const ring::Poly& msg) const {
    const ring::Ring rQ = params.RingQ().AtLevel(level);
    rlwe::Plaintext pt = rlwe::NewPlaintext(params, level);
    pt.MetaData->IsNTT = true;
    rQ.NTT(msg, pt.Value());
    rlwe::Ciphertext ct = rlwe::NewCiphertext(params, 1, level);
    ct.MetaData->IsNTT = true;
    if (Error err = rlweEnc->Encrypt(pt, ct)) ADD_FAILURE() << err.Message();
    return ct;
  }

  // An RGSW encryption of m (coefficient form).
  Ciphertext encryptRGSW(int levelQ, int levelP, int w, const ring::Poly& m) const {
    Ciphertext ct = NewCiphertext(params, levelQ, levelP, w);
    rlwe::Plaintext pt = rlwe::NewPlaintext(params, levelQ);
    pt.MetaData->IsNTT = false;
    pt.Value().Copy(m);
    if (Error err = enc->Encrypt(pt, ct)) ADD_FAILURE() << err.Message();
    return ct;
  }

  // The centred infinity norm of Decrypt(ct) - want (coefficient form) over rows
  // 0..level of an NTT-form ciphertext.
  mpz_class noise(const rlwe::Ciphertext& ct, int level, const ring::Poly& want) const {
    const ring::Ring rQ = params.RingQ().AtLevel(level);
    rlwe::Plaintext pt = rlwe::NewPlaintext(params, level);
    dec->Decrypt(ct, pt);
    ring::Poly d = rQ.NewPoly();
    rQ.INTT(pt.Value(), d);
    rQ.Sub(d, want, d);
    return centredInfNorm(rQ, d);
  }
};

}  // namespace lattice::rgsw::testing
