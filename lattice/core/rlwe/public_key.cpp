/*
 * Copies, reads and creates public keys. Reading decodes into a temporary vector and takes it over
 * only after the count check, so a failed read leaves the key unchanged.
 */
#include "lattice/core/rlwe/public_key.h"

#include <utility>

namespace lattice::rlwe {

PublicKey PublicKey::CopyNew() const {
  PublicKey pk;
  pk.Value = Value.CopyNew();
  return pk;
}

IOResult PublicKey::ReadFrom(buffer::Reader& r) {
  VectorQP tmp;
  IOResult res = tmp.ReadFrom(r);
  if (res.err) return res;
  // Encryption reads both polynomials.
  if (tmp.size() != 2) {
    // Still reports the bytes consumed, even though the key is refused.
    return {res.n, Errorf("invalid public key: %zu polynomials, should be 2", tmp.size())};
  }
  Value = std::move(tmp);
  return res;
}

PublicKey NewPublicKey(const ParameterProvider& params) {
  const Parameters& p = params.GetRLWEParameters();
  PublicKey pk;
  pk.Value = NewVectorQP(params, 2, p.MaxLevelQ(), p.MaxLevelP());
  return pk;
}

}  // namespace lattice::rlwe
