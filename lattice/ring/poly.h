// Poly: a polynomial in residue form, one row of N words per prime of a moduli chain.
//
// Row i holds residues modulo q_i; the level is the row count minus one and N is the
// length of row 0 (0 without rows). The rows are contiguous std::vector<uint64_t>, so
// ring operations hand std::span rows to their kernels and pooled buffers can be moved
// in and out of rows. A Poly owns its rows; it is not synchronised.
//
// Byte form: exactly the structs::Matrix form, a little-endian u64 row count, then per
// row a u64 length and the words: 8 + (level + 1) * (8 + 8N) bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lattice/utils/buffer/reader.h"
#include "lattice/utils/buffer/writer.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/structs/matrix.h"
#include "lattice/utils/structs/serializable.h"
#include "lattice/utils/type_name.h"

namespace lattice::ring {

class Poly : public structs::Serializable<Poly> {
 public:
  using Serializable<Poly>::WriteTo;
  using Serializable<Poly>::ReadFrom;

  structs::Matrix<uint64_t> Coeffs;

  Poly() = default;
  explicit Poly(structs::Matrix<uint64_t> coeffs) : Coeffs(std::move(coeffs)) {}

  // Length of row 0, 0 without rows.
  int N() const { return Coeffs.empty() ? 0 : static_cast<int>(Coeffs[0].size()); }
  // Row count minus one (-1 without rows).
  int Level() const { return static_cast<int>(Coeffs.size()) - 1; }

  // Sets every word of every row to 0.
  void Zero();
  // A deep copy.
  Poly CopyNew() const;
  // Resizes to p1's level, then copies every row (the shorter length of the two rows);
  // rows that already are the same storage are skipped.
  void Copy(const Poly& p1);
  // Copies rows 0..level of p1 (the shorter length of each pair of rows), no resize.
  void CopyLvl(int level, const Poly& p1);
  // Equality of the coefficient matrices.
  bool Equal(const Poly& other) const;
  // Fewer rows keeps the first level + 1 (capacity kept); more rows appends zero rows
  // of N words, N taken from row 0.
  void Resize(int level);

  // Rows as spans for the kernels.
  std::span<uint64_t> Row(int i) { return Coeffs[i]; }
  std::span<const uint64_t> Row(int i) const { return Coeffs[i]; }

  // Byte form (the stream overloads, MarshalBinary and UnmarshalBinary come from
  // Serializable); container errors are returned as they come.
  int64_t BinarySize() const;
  IOResult WriteTo(buffer::Writer& w) const;
  IOResult ReadFrom(buffer::Reader& r);

  friend bool operator==(const Poly& a, const Poly& b) { return a.Equal(b); }
};

// A zero polynomial of level + 1 rows of N words.
Poly NewPoly(int N, int level);

}  // namespace lattice::ring

namespace lattice {
template <>
struct TypeNameOf<ring::Poly> {
  static constexpr std::string_view value = "ring.Poly";
};
}  // namespace lattice
