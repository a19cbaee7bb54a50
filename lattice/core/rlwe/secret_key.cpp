/*
 * Implements copying, reading and creation of SecretKey, plus the row check that key generators
 * run on a given secret key. ReadFrom decodes into a temporary pair polynomial and moves it into
 * Value only after a clean read and a shape check.
 */
#include "lattice/core/rlwe/secret_key.h"

#include <utility>

#include "lattice/core/rlwe/element.h"
#include "lattice/core/rlwe/vector_qp.h"

namespace lattice::rlwe {

SecretKey SecretKey::CopyNew() const {
  SecretKey sk;
  sk.Value = Value.CopyNew();
  return sk;
}

IOResult SecretKey::ReadFrom(buffer::Reader& r) {
  ringqp::Poly tmp;
  IOResult res = tmp.ReadFrom(r);
  if (res.err) return res;
  // A failed shape check still reports the byte count already read, together with the error.
  if (!detail::uniformShape(std::span<const ringqp::Poly>(&tmp, 1))) return {res.n, detail::errInvalidShape()};
  Value = std::move(tmp);
  return res;
}

SecretKey NewSecretKey(const ParameterProvider& params) {
  const Parameters& p = params.GetRLWEParameters();
  SecretKey sk;
  sk.Value = detail::newPolyQP(p, p.MaxLevelQ(), p.MaxLevelP());
  return sk;
}

void checkKeyRows(const char* op, const char* which, const SecretKey& sk) {
  // Only the Q part is tested, because it has rows even when P has none.
  if (sk.Value.Q.Coeffs.empty()) [[unlikely]] {
    Panicf("cannot %s: the %s has no rows (a default or moved-from SecretKey)", op, which);
  }
}

}  // namespace lattice::rlwe
