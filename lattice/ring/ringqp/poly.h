// Poly: a polynomial over the extended basis QP, a part over the ciphertext moduli Q and a
// part over the special moduli P. Either part may be absent, which is a part without rows
// (level -1). Keys, gadget ciphertexts and evaluation keys are built from these.
//
// Byte form: the Q part in the ring.Poly form (u64 row count, then per row a u64 length
// and the words), immediately followed by the P part in the same form; an absent part is
// a row count of 0. A Poly owns its rows; it is not synchronised.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lattice/ring/poly.h"
#include "lattice/utils/buffer/reader.h"
#include "lattice/utils/buffer/writer.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/structs/serializable.h"
#include "lattice/utils/type_name.h"

namespace lattice::ringqp {

class Poly : public structs::Serializable<Poly> {
 public:
  using structs::Serializable<Poly>::WriteTo;
  using structs::Serializable<Poly>::ReadFrom;

  ring::Poly Q;
  ring::Poly P;

  Poly() = default;
  Poly(ring::Poly q, ring::Poly p) : Q(std::move(q)), P(std::move(p)) {}

  // Row count of the part minus one, -1 for an absent part.
  int LevelQ() const { return Q.Level(); }
  int LevelP() const { return P.Level(); }

  // Each part copied into this one's (ring Copy: resized to the other's level).
  void Copy(const Poly& other);
  // Rows 0..levelQ of the Q part when both Q parts have rows, rows 0..levelP of the P part
  // when both P parts have rows; each row the shorter length of the two, rows that share
  // storage skipped.
  void CopyLvl(int levelQ, int levelP, const Poly& other);
  Poly CopyNew() const;
  void Resize(int levelQ, int levelP);
  // Both parts equal as coefficient matrices.
  bool Equal(const Poly& other) const;

  int64_t BinarySize() const;
  // Q part, P part, then a flush of w; the total count and the first error.
  IOResult WriteTo(buffer::Writer& w) const;
  // Q part, then P part; the total count and the first error.
  IOResult ReadFrom(buffer::Reader& r);

  friend bool operator==(const Poly& a, const Poly& b) { return a.Equal(b); }
};

// A zero pair polynomial: levelQ + 1 rows and levelP + 1 rows of N words (a negative level
// gives an absent part).
Poly NewPoly(int N, int levelQ, int levelP);

}  // namespace lattice::ringqp

namespace lattice {
template <>
struct TypeNameOf<ringqp::Poly> {
  static constexpr std::string_view value = "ringqp.Poly";
};
}  // namespace lattice
