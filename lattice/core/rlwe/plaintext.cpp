/*
 * Builds plaintexts as elements holding one polynomial and compares them. Equality checks the
 * element first, then the coefficient rows of the single polynomial.
 */
#include "lattice/core/rlwe/plaintext.h"

#include <memory>
#include <utility>

namespace lattice::rlwe {

bool Plaintext::Equal(const Plaintext& other) const {
  if (!Element<ring::Poly>::Equal(other)) return false;
  // If either polynomial vector is empty, Value() would stop the program, so two plaintexts are
  // equal only when both are empty.
  if (El().Value.empty() || other.El().Value.empty()) return El().Value.empty() && other.El().Value.empty();
  return Value().Coeffs.Equal(other.Value().Coeffs);
}

Plaintext NewPlaintext(const ParameterProvider& params, std::optional<int> level) {
  return Plaintext(NewElement(params, 0, level));
}

Result<Plaintext> NewPlaintextAtLevelFromPoly(int level, ring::Poly poly) {
  std::vector<ring::Poly> polys;
  polys.push_back(std::move(poly));
  Result<Element<ring::Poly>> el = NewElementAtLevelFromPoly(level, std::move(polys));
  if (!el) return Unexpected(el.error());
  // Replaces the element's metadata pointer with a fresh default-made record.
  el->MetaData = std::make_shared<MetaData>();
  return Plaintext(std::move(*el));
}

}  // namespace lattice::rlwe
