/*
 * Holds the out-of-line Ciphertext members: extracting the first polynomial as a plaintext, and
 * the two builders, which delegate to the element constructors.
 */
#include "lattice/core/rlwe/ciphertext.h"

#include <memory>
#include <utility>

namespace lattice::rlwe {

Plaintext Ciphertext::Plaintext() const {
  if (Value.empty()) Panicf("cannot Plaintext: ciphertext has no polynomial");
  structs::Vector<ring::Poly> value;
  // The polynomial is copied, while the MetaData pointer assignment below shares the record.
  value.push_back(Value[0]);
  rlwe::Plaintext pt;
  pt.MetaData = MetaData;
  pt.El().Value = std::move(value);
  return pt;
}

Ciphertext NewCiphertext(const ParameterProvider& params, int degree, std::optional<int> level) {
  return Ciphertext(NewElement(params, degree, level));
}

Result<Ciphertext> NewCiphertextAtLevelFromPoly(int level, std::vector<ring::Poly> poly) {
  Result<Element<ring::Poly>> el = NewElementAtLevelFromPoly(level, std::move(poly));
  if (!el) return Unexpected(el.error().Wrapf("cannot NewCiphertextAtLevelFromPoly: %w"));
  // The element builder leaves the metadata null, so a fresh zero record is attached here.
  el->MetaData = std::make_shared<MetaData>();
  return Ciphertext(std::move(*el));
}

}  // namespace lattice::rlwe
