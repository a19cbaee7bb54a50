// Shared helpers of the evaluator, gadget-product and automorphism tests: a key context
// per parameter set, random polynomials, and the noise of a decryption against the
// message it should carry.
#pragma once

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "lattice/core/rlwe/ciphertext.h"
#include "lattice/core/rlwe/decryptor.h"
#include "lattice/core/rlwe/encryptor.h"
#include "lattice/core/rlwe/encryptor_test.h"
#include "lattice/core/rlwe/evaluator.h"
#include "lattice/core/rlwe/key_generator.h"
#include "lattice/core/rlwe/keys.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/plaintext.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/rings.h"

namespace lattice::rlwe::testing {

// Uniform residues in rows 0..r.Level() (coefficient or NTT form alike).
inline ring::Poly uniformPoly(const ring::Ring& r, uint64_t seed) {
  std::mt19937_64 rng(seed);
  ring::Poly p = r.NewPoly();
  for (int i = 0; i <= r.Level(); ++i) {
    const uint64_t q = r.SubRings()[static_cast<size_t>(i)]->Modulus;
    for (uint64_t& c : p.Coeffs[static_cast<size_t>(i)]) c = rng() % q;
  }
  return p;
}

// Parameters, a secret key and the objects bound to it.
struct KeyContext {
  Parameters params;
  std::shared_ptr<KeyGenerator> kgen;
  std::shared_ptr<SecretKey> sk;
  std::shared_ptr<Encryptor> enc;
  std::shared_ptr<Decryptor> dec;

  explicit KeyContext(Parameters p) : params(std::move(p)) {
    kgen = std::make_shared<KeyGenerator>(NewKeyGenerator(params));
    sk = kgen->GenSecretKeyNew();
    enc = std::make_shared<Encryptor>(NewEncryptor(params, sk));
    dec = std::make_shared<Decryptor>(NewDecryptor(params, sk));
  }

  // A fresh encryption of a uniform message at level, in NTT form or not; msg receives the
  // message in coefficient form.
  Ciphertext encryptUniform(int level, bool isNTT, uint64_t seed, ring::Poly& msg) const {
    const ring::Ring rQ = params.RingQ().AtLevel(level);
    msg = uniformPoly(rQ, seed);
    Plaintext pt = NewPlaintext(params, level);
    pt.MetaData->IsNTT = isNTT;
    if (isNTT) {
      rQ.NTT(msg, pt.Value());
    } else {
      pt.Value().Copy(msg);
    }
    Ciphertext ct = NewCiphertext(params, 1, level);
    ct.MetaData->IsNTT = isNTT;
    Error err = enc->Encrypt(pt, ct);
    if (err) ADD_FAILURE() << err.Message();
    return ct;
  }

  // The centred infinity norm of Decrypt(ct) - want (coefficient form) at ct's level,
  // under secret key key (default: this context's).
  int64_t noise(const Ciphertext& ct, const ring::Poly& want, const std::shared_ptr<SecretKey>& key = nullptr) const {
    const int level = ct.Level();
    const ring::Ring rQ = params.RingQ().AtLevel(level);
    Decryptor d = NewDecryptor(params, key ? key : sk);
    Plaintext pt = NewPlaintext(params, level);
    d.Decrypt(ct, pt);
    ring::Poly got = pt.Value().CopyNew();
    if (ct.MetaData->IsNTT) rQ.INTT(got, got);
    rQ.Sub(got, want, got);
    return centredInfNorm(rQ, got);
  }
};

// Worst-case norm of the key-switching noise of one gadget product over the key's shape:
// the digits times the key errors over N coefficients, divided by P, plus the rounding of
// the division times the secret.
inline double gadgetNoiseBound(const Parameters& params, int levelQ, int levelP, int w) {
  const double N = params.N();
  const double B = params.NoiseBound();
  const std::vector<uint64_t> q = params.Q();
  if (levelP < 0) {
    double sum = 0;
    for (int i = 0; i <= levelQ; ++i) {
      const double digit = w > 0 ? std::ldexp(1.0, w) : static_cast<double>(q[static_cast<size_t>(i)]) / 2;
      const int cols = w > 0 ? (static_cast<int>(std::ceil(std::log2(static_cast<double>(q[static_cast<size_t>(i)])))) + w - 1) / w : 1;
      sum += cols * digit;
    }
    return N * B * sum;
  }
  const std::vector<uint64_t> p = params.P();
  double P = 1;
  for (int j = 0; j <= levelP; ++j) P *= static_cast<double>(p[static_cast<size_t>(j)]);
  double sum = 0;
  const int g = levelP + 1;
  for (int start = 0; start <= levelQ; start += g) {
    double digit = 1;
    for (int i = start; i < std::min(start + g, levelQ + 1); ++i) digit *= static_cast<double>(q[static_cast<size_t>(i)]);
    if (w > 0 && levelP == 0) {
      const int cols = (static_cast<int>(std::ceil(std::log2(digit))) + w - 1) / w;
      sum += cols * std::ldexp(1.0, w);
    } else {
      sum += digit / 2;
    }
  }
  return N * B * sum / P + N * (params.XsHammingWeight() + 1);
}

}  // namespace lattice::rlwe::testing
