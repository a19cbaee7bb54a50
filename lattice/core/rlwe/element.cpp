/*
 * Provides element support: explicit instantiations for single and pair-ring polynomials, and
 * shape, count and metadata-framing helpers used when reading and writing. It also holds the
 * element constructors, the two ring-degree switches (NTT and coefficient form), per-row
 * ring-degree checks and validation of an element against the parameters.
 */
#include "lattice/core/rlwe/element.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lattice/ring/ntt.h"

namespace lattice::rlwe {

// Emits the template's members in this unit for both polynomial kinds.
template class Element<ring::Poly>;
template class Element<ringqp::Poly>;

namespace detail {

namespace {

// Row count and the common row length of p (-1 for ragged rows, 0 without rows).
struct Shape {
  size_t rows = 0;
  int64_t n = 0;
  friend bool operator==(const Shape&, const Shape&) = default;
};

Shape shapeOf(const ring::Poly& p) {
  // The common length is taken from the first row and becomes -1 on any mismatch. For example,
  // rows of 16, 16 and 8 words give n = -1.
  Shape s{p.Coeffs.size(), p.Coeffs.empty() ? 0 : static_cast<int64_t>(p.Coeffs[0].size())};
  for (const auto& row : p.Coeffs)
    if (static_cast<int64_t>(row.size()) != s.n) s.n = -1;
  return s;
}

}  // namespace

// An empty span passes, and a ragged first polynomial fails. Every other polynomial must match the
// first's row count and row length exactly.
bool uniformShape(std::span<const ring::Poly> v) {
  if (v.empty()) return true;
  const Shape s = shapeOf(v[0]);
  if (s.n < 0) return false;
  return std::all_of(v.begin() + 1, v.end(), [&](const ring::Poly& p) { return shapeOf(p) == s; });
}

bool uniformShape(std::span<const ringqp::Poly> v) {
  if (v.empty()) return true;
  const Shape q = shapeOf(v[0].Q);
  const Shape p = shapeOf(v[0].P);
  if (q.n < 0 || p.n < 0) return false;
  // Both parts are over rings of one degree.
  if (q.rows && p.rows && q.n != p.n) return false;
  return std::all_of(v.begin() + 1, v.end(),
                     [&](const ringqp::Poly& x) { return shapeOf(x.Q) == q && shapeOf(x.P) == p; });
}

Error errInvalidShape() { return Error("invalid element: polynomials of unequal shapes"); }

Error errTooFewPolys(size_t want, size_t have) {
  return Errorf("invalid element: needs at least %zu polynomials but has %zu", want, have);
}

// Peeks at the 8-byte little-endian count without consuming it. An error is returned only when
// that count cannot fit: for example, with 100 bytes left and minBytes 8, at most (100 - 8) / 8 =
// 11 items fit, so a count of 12 gives the wrapped EOF. With an unknown remainder, or fewer than 8
// bytes left, it returns no error and leaves the failure to the later reads.
Error refuseImpossibleCount(buffer::Reader& r, size_t minBytes, std::string_view elementType) {
  std::optional<size_t> left = r.Remaining();
  if (!left || *left < 8) return Error();
  buffer::PeekResult p = r.Peek(8);
  if (p.err || p.bytes.size() < 8) return Error();
  uint64_t count = 0;
  for (int i = 7; i >= 0; --i) count = (count << 8) | p.bytes[i];
  if (count <= (*left - 8) / minBytes) return Error();
  return ErrEOF().Wrapf("%s.ReadFrom: %w", std::string(elementType).c_str());
}

// An unknown remainder counts as fitting.
bool countFits(const buffer::Reader& r, uint64_t count, size_t minBytes) {
  std::optional<size_t> left = r.Remaining();
  return !left || count <= *left / minBytes;
}

IOResult writeMetaData(buffer::Writer& w, const MetaData* md) {
  // The framing is one flag byte, 0 for absent and 1 followed by the record. The byte count sums
  // both parts.
  if (!md) return buffer::WriteUint8(w, 0);
  IOResult res = buffer::WriteUint8(w, 1);
  if (res.err) return {0, res.err};
  IOResult m = md->WriteTo(w);
  return {res.n + m.n, m.err};
}

IOResult readMetaData(buffer::Reader& r, std::shared_ptr<MetaData>& md) {
  uint8_t flag = 0;
  IOResult res = buffer::ReadUint8(r, &flag);
  if (res.err) return {0, res.err};
  // Any flag other than 1 counts as absent and leaves md as it was.
  if (flag != 1) return res;
  // An existing record is filled in place, so every holder of that pointer sees the values read.
  if (!md) md = std::make_shared<MetaData>();
  IOResult m = md->ReadFrom(r);
  return {res.n + m.n, m.err};
}

}  // namespace detail

Element<ring::Poly> NewElement(const ParameterProvider& params, int degree, std::optional<int> levelQ) {
  const Parameters& p = params.GetRLWEParameters();
  // Without a level, the element takes the highest Q level.
  const int level = levelQ.value_or(p.MaxLevelQ());
  ring::Ring rq = p.RingQ().AtLevel(level);
  structs::Vector<ring::Poly> value;
  value.reserve(static_cast<size_t>(degree + 1));
  for (int i = 0; i <= degree; ++i) value.push_back(rq.NewPoly());
  auto md = std::make_shared<MetaData>();
  // Only the NTT flag comes from the parameters; the other metadata fields keep their defaults.
  md->IsNTT = p.NTTFlag();
  return Element<ring::Poly>(std::move(md), std::move(value));
}

Result<Element<ring::Poly>> NewElementAtLevelFromPoly(int level, std::vector<ring::Poly> poly) {
  for (size_t i = 0; i < poly.size(); ++i) {
    // Every polynomial is checked before any is resized, so the function returns before touching
    // any of them.
    if (poly[i].Level() < level) {
      return Unexpected(
          Errorf("cannot NewElementAtLevelFromPoly: provided ring.Poly[%d] level is too small", static_cast<int>(i)));
    }
  }
  // Resizing to level keeps exactly level + 1 rows in each polynomial.
  for (ring::Poly& p : poly) p.Resize(level);
  // The metadata is left null; callers such as NewCiphertextAtLevelFromPoly attach their own.
  return Element<ring::Poly>(nullptr, structs::Vector<ring::Poly>(std::move(poly)));
}

namespace {

// Only the first polynomial's rows are checked. Ring degrees are read from its first row.
void requireRows(const Element<ring::Poly>& el, const char* what) {
  if (el.Value.empty() || el.Value[0].Coeffs.empty()) Panicf("%s: element without polynomial rows", what);
  if (!el.MetaData) Panicf("%s: element without metadata", what);
}

// Each NTT slot of small repeated gap times in large, rows up to the smaller level.
void mapSmallToLargeNTT(const ring::Poly& small, ring::Poly& large) {
  const size_t nSmall = small.Coeffs[0].size();
  const size_t gap = large.Coeffs[0].size() / nSmall;
  // Only rows that both polynomials have are written.
  const size_t rows = std::min(small.Coeffs.size(), large.Coeffs.size());
  for (size_t j = 0; j < rows; ++j) {
    const uint64_t* in = small.Coeffs[j].data();
    uint64_t* out = large.Coeffs[j].data();
    for (size_t i = 0; i < nSmall; ++i) std::fill_n(out + i * gap, gap, in[i]);
  }
}

}  // namespace

void SwitchCiphertextRingDegreeNTT(const Element<ring::Poly>& ctIn, const ring::Ring* ringQLargeDim,
                                   Element<ring::Poly>& opOut) {
  requireRows(ctIn, "SwitchCiphertextRingDegreeNTT");
  requireRows(opOut, "SwitchCiphertextRingDegreeNTT");
  const size_t NIn = ctIn.Value[0].Coeffs[0].size();
  const size_t NOut = opOut.Value[0].Coeffs[0].size();
  if (NIn > NOut) {
    if (!ringQLargeDim) Panicf("SwitchCiphertextRingDegreeNTT: the larger ring is needed to go down in degree");
    // For example, going from NIn 16 to NOut 4 gives a gap of 4. Each row is brought back to
    // coefficients, every fourth word is kept, and the row is transformed forward at ring degree
    // NOut with the same modulus constants.
    const size_t gap = NIn / NOut;
    // Conjugate-invariant rings use their own forward NTT variant.
    const bool conjugate = ringQLargeDim->Type() == ring::ConjugateInvariant;
    // One NIn-word scratch row is reused for every row of every polynomial.
    std::vector<uint64_t> buff(NIn);
    // Iterates over opOut's polynomials and rows, so ctIn must have at least as many of each.
    for (size_t i = 0; i < opOut.Value.size(); ++i) {
      ring::Poly& out = opOut.Value[i];
      for (size_t j = 0; j < out.Coeffs.size(); ++j) {
        // Row j uses the large ring's subring j, so that row's modulus and tables match.
        const ring::SubRing& s = *ringQLargeDim->SubRings()[j];
        s.ntt->Backward(ctIn.Value[i].Coeffs[j], buff);
        std::span<uint64_t> row(out.Coeffs[j]);
        for (size_t w = 0; w < NOut; ++w) row[w] = buff[w * gap];
        if (conjugate) {
          ring::NTTConjugateInvariant(row, row, static_cast<int>(NOut), s.Modulus, s.MRedConstant, s.BRedConstant,
                                      s.Table->RootsForward);
        } else {
          ring::NTTStandard(row, row, static_cast<int>(NOut), s.Modulus, s.MRedConstant, s.BRedConstant,
                            s.Table->RootsForward);
        }
      }
    }
  } else {
    // With NIn ≤ NOut, each slot is repeated; at equal degrees the gap is 1 and this is a plain
    // copy.
    for (size_t i = 0; i < opOut.Value.size(); ++i) mapSmallToLargeNTT(ctIn.Value[i], opOut.Value[i]);
  }
  *opOut.MetaData = *ctIn.MetaData;
}

void SwitchCiphertextRingDegree(const Element<ring::Poly>& ctIn, Element<ring::Poly>& opOut) {
  requireRows(ctIn, "SwitchCiphertextRingDegree");
  requireRows(opOut, "SwitchCiphertextRingDegree");
  const size_t NIn = ctIn.Value[0].Coeffs[0].size();
  const size_t NOut = opOut.Value[0].Coeffs[0].size();
  // Only one gap exceeds 1. Going down reads every gapOut-th input word; going up writes every
  // gapIn-th output word, and the words between are not written.
  size_t gapIn = 1, gapOut = 1;
  if (NIn > NOut) {
    gapOut = NIn / NOut;
  } else {
    gapIn = NOut / NIn;
  }
  for (size_t i = 0; i < opOut.Value.size(); ++i) {
    ring::Poly& out = opOut.Value[i];
    const ring::Poly& in = ctIn.Value[i];
    for (size_t j = 0; j < out.Coeffs.size(); ++j) {
      uint64_t* o = out.Coeffs[j].data();
      const uint64_t* x = in.Coeffs[j].data();
      // For example, NIn 4 and NOut 16 give o[0], o[4], o[8], o[12] = x[0..3], while NIn 16 and
      // NOut 4 give o[0..3] = x[0], x[4], x[8], x[12].
      for (size_t w0 = 0, w1 = 0; w0 < NOut; w0 += gapIn, w1 += gapOut) o[w0] = x[w1];
    }
  }
  *opOut.MetaData = *ctIn.MetaData;
}

// Every row must have exactly N words; the first row that does not stops the program with the
// operation's name.
void checkRingDegree(const char* op, const ring::Poly& p, int N) {
  for (const auto& row : p.Coeffs) {
    if (row.size() != static_cast<size_t>(N)) [[unlikely]]
      Panicf("cannot %s: operand of ring degree %zu, the parameters' is %d", op, row.size(), N);
  }
}

// Both parts are checked against the same N.
void checkRingDegree(const char* op, const ringqp::Poly& p, int N) {
  checkRingDegree(op, p.Q, N);
  checkRingDegree(op, p.P, N);
}

// Returns an empty Error when the element is valid. A negative degree skips the degree check.
Error ValidateElement(const ParameterProvider& params, const Element<ring::Poly>& el, int degree) {
  const Parameters& p = params.GetRLWEParameters();
  if (!el.MetaData) return Error("invalid rlwe.Element: no metadata");
  if (el.Value.empty()) return Error("invalid rlwe.Element: no polynomial");
  if (degree >= 0 && el.Degree() != degree) {
    return Errorf("invalid rlwe.Element: degree %d, want %d", el.Degree(), degree);
  }
  // The first polynomial's level is the one every polynomial must share, within [0, MaxLevelQ].
  const int level = el.Value[0].Level();
  if (level < 0 || level > p.MaxLevelQ()) {
    return Errorf("invalid rlwe.Element: level %d outside [0, %d]", level, p.MaxLevelQ());
  }
  const size_t N = static_cast<size_t>(p.N());
  const auto& subs = p.RingQ().SubRings();
  for (size_t k = 0; k < el.Value.size(); ++k) {
    const ring::Poly& poly = el.Value[k];
    if (poly.Level() != level) {
      return Errorf("invalid rlwe.Element: polynomial %zu of level %d, polynomial 0 of %d", k, poly.Level(), level);
    }
    // Rows 0 to level must each have N words, all below the modulus of that row's subring.
    for (int i = 0; i <= level; ++i) {
      const auto& row = poly.Coeffs[static_cast<size_t>(i)];
      if (row.size() != N) {
        return Errorf("invalid rlwe.Element: ring degree %zu, the parameters' is %zu", row.size(), N);
      }
      // The largest word, without a branch per word.
      uint64_t top = 0;
      // Only the row's maximum is compared with q, so there is one check per row.
      for (uint64_t x : row) top = x > top ? x : top;
      const uint64_t q = subs[static_cast<size_t>(i)]->Modulus;
      if (top >= q) {
        return Errorf("invalid rlwe.Element: polynomial %zu, row %d holds %llu, not below its modulus %llu", k, i,
                      static_cast<unsigned long long>(top), static_cast<unsigned long long>(q));
      }
    }
  }
  return Error();
}

}  // namespace lattice::rlwe
