// Ciphertext: an element over ring::Poly, normally of degree 1 or 2. Every element
// operation is the ciphertext's; CopyNew, Copy and Equal take and give ciphertexts.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "lattice/core/rlwe/element.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/plaintext.h"
#include "lattice/ring/poly.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

class Ciphertext : public Element<ring::Poly> {
 public:
  Ciphertext() = default;
  explicit Ciphertext(Element<ring::Poly> el) : Element<ring::Poly>(std::move(el)) {}

  // A plaintext holding a copy of the first polynomial and sharing this ciphertext's
  // metadata record (a change of scale through either shows in the other). ring::Poly
  // owns its rows, so the coefficients are not shared. Stops the program without
  // polynomials.
  rlwe::Plaintext Plaintext() const;

  void Copy(const Ciphertext& ctxCopy) { Element<ring::Poly>::Copy(ctxCopy); }
  Ciphertext CopyNew() const { return Ciphertext(Element<ring::Poly>::CopyNew()); }
  bool Equal(const Ciphertext& other) const { return Element<ring::Poly>::Equal(other); }
};

// NewElement (params, degree, level).
Ciphertext NewCiphertext(const ParameterProvider& params, int degree, std::optional<int> level = std::nullopt);

// A ciphertext over the given polynomials (taken over, cut to level + 1 rows) of degree
// count - 1, with a zero metadata record; errors are wrapped as
// "cannot NewCiphertextAtLevelFromPoly: %w".
Result<Ciphertext> NewCiphertextAtLevelFromPoly(int level, std::vector<ring::Poly> poly);

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::Ciphertext> {
  static constexpr std::string_view value = "rlwe.Ciphertext";
};
}  // namespace lattice
