// Shared pieces of the gate-library tests: PN10QP27 keys made once per test program,
// noiseless bit ciphertexts of a chosen phase, and the phase of a ciphertext.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "fhe/fhe.h"
#include "lattice/core/rlwe/element.h"
#include "lattice/core/rlwe/plaintext.h"

namespace fhe::testing {

inline Parameters mustParams(const ParametersLiteral& lit) {
  lattice::Result<Parameters> p = NewParametersFromLiteral(lit);
  if (!p) throw std::runtime_error("parameters: " + p.error().Message());
  return *p;
}

// One key set of a parameter set; key generation is the expensive step of every suite.
struct KeySet {
  Parameters params;
  SecretKey sk;
  PublicKey pk;
  std::shared_ptr<BootstrapKey> bsk;

  explicit KeySet(const ParametersLiteral& lit) : params(mustParams(lit)) {
    const KeyGenerator kgen = NewKeyGenerator(params);
    auto [s, p] = kgen.GenKeyPair();
    sk = s;
    pk = p;
    bsk = kgen.GenBootstrapKey(sk);
  }
};

// The PN10QP27 keys, made on first use and shared by every test of the program.
inline const KeySet& gateKeys() {
  static const KeySet keys(PN10QP27);
  return keys;
}

// A ciphertext under sk.SKLWE whose phase is exactly m in coefficient 0 and 0 elsewhere:
// a uniform c1 (taken from a fresh encryption) and c0 = m - c1·s, in NTT form.
inline Ciphertext noiselessBit(const Parameters& params, const SecretKey& sk, uint64_t m) {
  const lattice::rlwe::Parameters& p = params.ParamsLWE();
  const lattice::ring::Ring& r = p.RingQ();
  Ciphertext ct = NewEncryptor(params, sk).Encrypt(false);
  lattice::ring::Poly msg = r.NewPoly();
  msg.Coeffs[0][0] = m % params.QLWE();
  r.NTT(msg, msg);
  lattice::ring::Poly c1s = r.NewPoly();
  r.MulCoeffsMontgomery(ct.Value[1], sk.SKLWE->Value.Q, c1s);
  r.Sub(msg, c1s, ct.Value[0]);
  return ct;
}

// The phase of ct in coefficient 0, centred in (-Q/2, Q/2].
inline int64_t phase0(const Parameters& params, const SecretKey& sk, const Ciphertext& ct) {
  const lattice::rlwe::Parameters& p = params.ParamsLWE();
  const lattice::rlwe::Decryptor dec = lattice::rlwe::NewDecryptor(p, sk.SKLWE);
  lattice::rlwe::Plaintext pt(lattice::rlwe::NewElement(p, 0, ct.Level()));
  dec.Decrypt(ct, pt);
  if (pt.MetaData->IsNTT) p.RingQ().INTT(pt.Value(), pt.Value());
  const uint64_t q = params.QLWE();
  const uint64_t v = pt.Value().Coeffs[0][0];
  return v > q / 2 ? static_cast<int64_t>(v) - static_cast<int64_t>(q) : static_cast<int64_t>(v);
}

}  // namespace fhe::testing
