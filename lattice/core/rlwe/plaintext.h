// Plaintext: an element of degree 0 over ring::Poly. Value() is its single polynomial
// (the element's first one); the element's polynomial vector stays reachable as
// El().Value.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lattice/core/rlwe/element.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/ring/poly.h"
#include "lattice/utils/buffer/reader.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

class Plaintext : public Element<ring::Poly> {
 public:
  using Element<ring::Poly>::WriteTo;

  Plaintext() = default;
  // Takes over el; it should hold one polynomial.
  explicit Plaintext(Element<ring::Poly> el) : Element<ring::Poly>(std::move(el)) {}

  // The plaintext polynomial; stops the program when the element holds none.
  ring::Poly& Value() {
    if (El().Value.empty()) panicNoPoly();
    return El().Value[0];
  }
  const ring::Poly& Value() const {
    if (El().Value.empty()) panicNoPoly();
    return El().Value[0];
  }

  void Copy(const Plaintext& other) { Element<ring::Poly>::Copy(other); }
  Plaintext CopyNew() const { return Plaintext(Element<ring::Poly>::CopyNew()); }
  // Element equality and equal coefficient rows of the two polynomials.
  bool Equal(const Plaintext& other) const;

  // The element reader; a form without any polynomial is refused (a plaintext needs
  // one), leaving the plaintext as it was.
  IOResult ReadFrom(buffer::Reader& r) { return readChecked(r, 1); }
  IOResult ReadFrom(std::istream& r) { return structs::ReadFromStream(*this, r); }
  Error UnmarshalBinary(std::span<const uint8_t> data) { return structs::UnmarshalBinaryInto(*this, data); }

 private:
  [[noreturn]] static void panicNoPoly() { Panicf("plaintext has no polynomial"); }
};

// NewElement (params, 0, level): one zero polynomial, IsNTT from the parameters.
Plaintext NewPlaintext(const ParameterProvider& params, std::optional<int> level = std::nullopt);

// A plaintext over poly (taken over, cut to level + 1 rows) with a zero metadata record;
// the error of NewElementAtLevelFromPoly is returned as it is.
Result<Plaintext> NewPlaintextAtLevelFromPoly(int level, ring::Poly poly);

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::Plaintext> {
  static constexpr std::string_view value = "rlwe.Plaintext";
};
}  // namespace lattice
