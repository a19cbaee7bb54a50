#include "lattice/core/rlwe/decryptor.h"

#include <algorithm>
#include <utility>

#include "lattice/utils/errors.h"

namespace lattice::rlwe {

Decryptor::Decryptor(Parameters params, std::shared_ptr<const SecretKey> sk)
    : params_(std::move(params)),
      ringQ_(params_.RingQ()),
      poolQ_(ring::NewPool(ringQ_)),
      sk_(std::move(sk)) {}

Decryptor NewDecryptor(const ParameterProvider& params, std::shared_ptr<const SecretKey> sk) {
  const Parameters& p = params.GetRLWEParameters();
  if (!sk || sk->Value.Q.N() != p.N()) {
    Panicf("cannot NewDecryptor: secret_key ring degree does not match parameters ring degree");
  }
  return Decryptor(p, std::move(sk));
}

void Decryptor::stopEmpty() {
  Panicf("cannot decrypt: the rlwe.Decryptor is empty (moved from): it has no parameters and no secret key");
}

void Decryptor::Decrypt(const Ciphertext& ct, Plaintext& pt) const {
  checkNotEmpty();
  if (!ct.MetaData) Panicf("cannot Decrypt: ciphertext has no metadata");
  checkRingDegree("Decrypt", ct, params_.N());
  const int level = std::min(pt.Level(), ct.Level());
  const ring::Ring r = ringQ_.AtLevel(level);

  pt.Resize(0, level);
  if (pt.MetaData) {
    *pt.MetaData = *ct.MetaData;
  } else {
    pt.MetaData = std::make_shared<MetaData>(*ct.MetaData);
  }

  const bool isNTT = ct.MetaData->IsNTT;
  const int degree = ct.Degree();
  const ring::Poly& s = sk_->Value.Q;
  ring::Poly& acc = pt.Value();

  if (isNTT) {
    acc.CopyLvl(level, ct.Value[degree]);
  } else {
    r.NTTLazy(ct.Value[degree], acc);
  }

  // The products are reduced whatever the accumulator holds (s is reduced); the sums
  // grow only by lazily transformed operands, below 6q (8q), so a full reduction every
  // eighth step keeps every word far from 2^64.
  ring::BufferPool pool = poolQ_->AtLevel(level);
  for (int i = degree; i > 0; --i) {
    r.MulCoeffsMontgomery(acc, s, acc);
    if (isNTT) {
      r.Add(acc, ct.Value[i - 1], acc);
    } else {
      ring::Poly tmp = pool.GetBuffPoly();
      r.NTTLazy(ct.Value[i - 1], tmp);
      r.Add(acc, tmp, acc);
      pool.RecycleBuffPoly(tmp);
    }
    if ((i & 7) == 7) r.Reduce(acc, acc);
  }
  // For d mod 8 = 7 the last reduction is the one after the step for i = 7. In NTT form
  // every later sum stays below q; in coefficient form the later steps add lazily
  // transformed operands (below 6q), and the inverse NTT needs inputs below 2q.
  if ((degree & 7) != 7 || !isNTT) r.Reduce(acc, acc);

  if (!isNTT) r.INTT(acc, acc);
}

}  // namespace lattice::rlwe
