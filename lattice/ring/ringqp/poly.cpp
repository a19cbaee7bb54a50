/*
 * Implements pair polynomial operations by applying the ring::Poly operation to the Q part, then
 * to the P part. Serialisation writes Q then P, so the byte form is the two matrices back to back.
 */
#include "lattice/ring/ringqp/poly.h"

#include <algorithm>
#include <cstring>

namespace lattice::ringqp {

namespace {

void copyRows(int level, const ring::Poly& src, ring::Poly& dst) {
  // An absent part on either side has no rows to index, so that part is not copied at all.
  if (src.Coeffs.empty() || dst.Coeffs.empty()) return;
  for (int i = 0; i <= level; ++i) {
    auto& d = dst.Coeffs[i];
    const auto& s = src.Coeffs[i];
    // Rows sharing storage are skipped, since memcpy with the same source and destination is
    // undefined.
    if (d.data() == s.data()) continue;
    const size_t n = std::min(d.size(), s.size());
    if (n) std::memcpy(d.data(), s.data(), n * sizeof(uint64_t));
  }
}

}  // namespace

void Poly::Copy(const Poly& other) {
  Q.Copy(other.Q);
  P.Copy(other.P);
}

void Poly::CopyLvl(int levelQ, int levelP, const Poly& other) {
  copyRows(levelQ, other.Q, Q);
  copyRows(levelP, other.P, P);
}

Poly Poly::CopyNew() const { return Poly(Q.CopyNew(), P.CopyNew()); }

void Poly::Resize(int levelQ, int levelP) {
  Q.Resize(levelQ);
  P.Resize(levelP);
}

bool Poly::Equal(const Poly& other) const { return Q.Equal(other.Q) && P.Equal(other.P); }

int64_t Poly::BinarySize() const {
  return static_cast<int64_t>(Q.BinarySize()) + static_cast<int64_t>(P.BinarySize());
}

IOResult Poly::WriteTo(buffer::Writer& w) const {
  IOResult q = Q.WriteTo(w);
  // An error on Q stops before P is written, and the count is Q's alone.
  if (q.err) return q;
  IOResult p = P.WriteTo(w);
  const int64_t n = q.n + p.n;
  if (p.err) return {n, p.err};
  // The flush happens only after both parts succeed; its error is reported with the full count.
  return {n, w.Flush()};
}

IOResult Poly::ReadFrom(buffer::Reader& r) {
  IOResult q = Q.ReadFrom(r);
  if (q.err) return q;
  IOResult p = P.ReadFrom(r);
  return {q.n + p.n, p.err};
}

Poly NewPoly(int N, int levelQ, int levelP) {
  // A negative level gives an empty ring::Poly, which is level -1.
  return Poly(levelQ >= 0 ? ring::NewPoly(N, levelQ) : ring::Poly(),
              levelP >= 0 ? ring::NewPoly(N, levelP) : ring::Poly());
}

}  // namespace lattice::ringqp
