// VectorQP: a sequence of pair polynomials over Q and P, the entry of a gadget ciphertext
// and the body of a public key. Its levels are those of its first polynomial (-1 and -1
// when empty). Byte form: the structs::Vector form, a u64 count then each pair
// polynomial (its Q part, then its P part).
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "lattice/core/rlwe/parameters.h"
#include "lattice/ring/ringqp/poly.h"
#include "lattice/utils/buffer/reader.h"
#include "lattice/utils/buffer/writer.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/structs/serializable.h"
#include "lattice/utils/structs/vector.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

class VectorQP : public structs::Vector<ringqp::Poly> {
 public:
  using Base = structs::Vector<ringqp::Poly>;
  using Base::Base;
  VectorQP() = default;
  explicit VectorQP(Base v) : Base(std::move(v)) {}

  int LevelQ() const { return empty() ? -1 : front().Q.Level(); }
  int LevelP() const { return empty() ? -1 : front().P.Level(); }

  VectorQP CopyNew() const { return VectorQP(Base::CopyNew()); }
  // Same count and every pair equal.
  bool Equal(const VectorQP& other) const { return Base::Equal(other); }

  int64_t BinarySize() const { return Base::BinarySize(); }
  IOResult WriteTo(buffer::Writer& w) const { return Base::WriteTo(w); }
  IOResult WriteTo(std::ostream& os) const { return structs::WriteToStream(*this, os); }
  // Reads into a temporary, taken over only when the whole form was read and its pair
  // polynomials share one shape; on error the vector is left as it was.
  IOResult ReadFrom(buffer::Reader& r);
  IOResult ReadFrom(std::istream& is) { return structs::ReadFromStream(*this, is); }
  Result<std::vector<uint8_t>> MarshalBinary() const { return structs::MarshalBinaryOf(*this); }
  Error UnmarshalBinary(std::span<const uint8_t> data) { return structs::UnmarshalBinaryInto(*this, data); }
};

// size zero pair polynomials with levelQ + 1 Q rows and levelP + 1 P rows (no P part for
// levelP = -1) of N coefficients. Levels beyond the parameters' rings stop the program
// with the ring's level messages.
VectorQP NewVectorQP(const ParameterProvider& params, int size, int levelQ, int levelP);

namespace detail {
// A zero pair polynomial at (levelQ, levelP) of the parameters' rings; a negative level
// gives an empty part.
ringqp::Poly newPolyQP(const Parameters& params, int levelQ, int levelP);
}  // namespace detail

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::VectorQP> {
  static constexpr std::string_view value = "rlwe.VectorQP";
};
}  // namespace lattice
