/*
 * Builds and copies the row matrices of Poly. NewPoly allocates zeroed rows. Copy first resizes to
 * the source's level and then leaves the row copy to CopyLvl. Resize either drops trailing rows or
 * appends zero rows. Equality, size and byte form pass straight through to the structs::Matrix of
 * coefficients.
 */
#include "lattice/ring/poly.h"

#include "lattice/ring/coeff_kernels.h"

#include <algorithm>
#include <cstring>

namespace lattice::ring {

Poly NewPoly(int N, int level) {
  Poly p;
  // level + 1 rows, so level -1 yields a polynomial with no rows.
  p.Coeffs.resize(static_cast<size_t>(level + 1));
  for (auto& row : p.Coeffs) row.assign(static_cast<size_t>(N), 0);
  return p;
}

void Poly::Zero() {
  for (auto& row : Coeffs) ZeroVec(row);
}

Poly Poly::CopyNew() const { return Poly(Coeffs.CopyNew()); }

void Poly::Copy(const Poly& p1) {
  // Copying onto itself returns at once.
  if (this == &p1) return;
  Resize(p1.Level());
  CopyLvl(p1.Level(), p1);
}

void Poly::CopyLvl(int level, const Poly& p1) {
  // Both polynomials must have rows 0..level.
  if (level > Level() || level > p1.Level()) {
    Panicf("cannot CopyLvl: level %d exceeds the rows of the polynomials (%d and %d)", level,
           Level() + 1, p1.Level() + 1);
  }
  for (int i = 0; i <= level; ++i) {
    auto& dst = Coeffs[i];
    const auto& src = p1.Coeffs[i];
    // Rows that already share storage are skipped.
    if (dst.data() == src.data()) continue;
    // Only the shorter length of the two rows is copied, so longer destination rows keep their
    // tail.
    size_t n = std::min(dst.size(), src.size());
    if (n) std::memcpy(dst.data(), src.data(), n * sizeof(uint64_t));
  }
}

bool Poly::Equal(const Poly& other) const { return Coeffs.Equal(other.Coeffs); }

void Poly::Resize(int level) {
  const int have = Level();
  if (level == have) return;
  // Shrinking drops trailing rows and keeps rows 0..level untouched.
  if (level < have) {
    Coeffs.resize(static_cast<size_t>(level + 1));
    return;
  }
  const size_t n = static_cast<size_t>(N());
  Coeffs.reserve(static_cast<size_t>(level + 1));
  // Appends level - have rows of N zero words. Without rows, N is 0 and the new rows are empty.
  for (int i = have; i < level; ++i) Coeffs.emplace_back(n, uint64_t{0});
}

int64_t Poly::BinarySize() const { return Coeffs.BinarySize(); }

IOResult Poly::WriteTo(buffer::Writer& w) const { return Coeffs.WriteTo(w); }

IOResult Poly::ReadFrom(buffer::Reader& r) { return Coeffs.ReadFrom(r); }

}  // namespace lattice::ring
