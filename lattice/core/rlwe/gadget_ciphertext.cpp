/*
 * Implements the accessors, copying, byte form and shape checks of GadgetCiphertext, and adds a
 * polynomial times the gadget vector into one or two gadget ciphertexts. Degree and the levels
 * come from entry (0, 0) through firstEntry, which stops the program on an empty matrix. Reading
 * goes through readRaw into a temporary and then validate, and only then replaces the receiver.
 * checkGadgetCiphertext and checkGadgetColumns run before a gadget product and stop the program
 * when rows or columns differ from what Parameters derive for the levels and width.
 */
#include "lattice/core/rlwe/gadget_ciphertext.h"

#include <algorithm>
#include <string>
#include <utility>

#include "lattice/core/rlwe/element.h"
#include "lattice/ring/coeff_kernels.h"
#include "lattice/ring/rings.h"
#include "lattice/utils/buffer/codec.h"

namespace lattice::rlwe {

const VectorQP& GadgetCiphertext::firstEntry() const {
  if (Value.empty() || Value[0].empty()) Panicf("gadget ciphertext has no entry");
  return Value[0][0];
}

// The polynomial count minus one; an entry of two polynomials has degree 1.
int GadgetCiphertext::Degree() const { return static_cast<int>(firstEntry().size()) - 1; }

int GadgetCiphertext::LevelQ() const {
  const VectorQP& e = firstEntry();
  if (e.empty()) Panicf("gadget ciphertext entry has no polynomial");
  return e.LevelQ();
}

int GadgetCiphertext::LevelP() const {
  const VectorQP& e = firstEntry();
  if (e.empty()) Panicf("gadget ciphertext entry has no polynomial");
  return e.LevelP();
}

std::vector<int> GadgetCiphertext::BaseTwoDecompositionVectorSize() const {
  std::vector<int> dims(Value.size());
  for (size_t i = 0; i < Value.size(); ++i) dims[i] = static_cast<int>(Value[i].size());
  return dims;
}

GadgetCiphertext GadgetCiphertext::CopyNew() const {
  GadgetCiphertext out;
  out.BaseTwoDecomposition = BaseTwoDecomposition;
  out.Value = Value.CopyNew();
  return out;
}

// The width goes first as a u64, then the matrix. Bytes of both parts are summed even when the
// matrix write fails.
IOResult GadgetCiphertext::WriteTo(buffer::Writer& w) const {
  IOResult res = buffer::WriteAsUint64(w, static_cast<int64_t>(BaseTwoDecomposition));
  if (res.err) return res;
  IOResult m = Value.WriteTo(w);
  return {res.n + m.n, m.err};
}

IOResult GadgetCiphertext::readRaw(buffer::Reader& r) {
  int64_t w = 0;
  IOResult res = buffer::ReadAsUint64(r, &w);
  if (res.err) return res;
  // Checked before the matrix so that a corrupt w is reported as such.
  if (w < 0 || w > 63) {
    return {res.n, Errorf("invalid gadget ciphertext: BaseTwoDecomposition %lld is outside [0, 63]",
                          static_cast<long long>(w))};
  }
  BaseTwoDecomposition = static_cast<int>(w);

  // The matrix form, read here rather than by the container so that every count is set
  // against what the input can still hold before storage is reserved for it; from a
  // stream of unknown length, storage grows only as entries arrive.
  const std::string vq(TypeName<VectorQP>());
  auto rowError = [&](const Error& e) { return e.Wrapf("structs.Vector[%s].ReadFrom: %w", vq.c_str()); };
  // total accumulates every byte consumed, so each error return reports how far reading got.
  int64_t total = res.n;
  uint64_t rows = 0;
  res = buffer::ReadAsUint64(r, &rows);
  total += res.n;
  if (res.err) return {total, res.err.Wrapf("buffer.ReadAsUint64[int]: %w")};
  // A row count that the remaining input cannot hold, at 8 bytes per row, is reported as EOF
  // before any row storage is reserved.
  if (!detail::countFits(r, rows, 8)) return {total, rowError(ErrEOF().Wrapf("buffer.ReadAsUint64[int]: %w"))};
  // readRaw runs on a fresh temporary, so clearing discards nothing of the receiver.
  Value.clear();
  for (uint64_t i = 0; i < rows; ++i) {
    uint64_t cols = 0;
    res = buffer::ReadAsUint64(r, &cols);
    total += res.n;
    if (res.err) return {total, rowError(res.err.Wrapf("buffer.ReadAsUint64[int]: %w"))};
    // An entry takes at least its own count.
    if (!detail::countFits(r, cols, 8)) return {total, rowError(ErrEOF().Wrapf("%s.ReadFrom: %w", vq.c_str()))};
    // The row grows one entry at a time instead of being sized from cols up front.
    structs::Row<VectorQP> row;
    for (uint64_t j = 0; j < cols; ++j) {
      VectorQP e;
      res = e.ReadFrom(r);
      total += res.n;
      if (res.err) return {total, rowError(res.err.Wrapf("%s.ReadFrom: %w", vq.c_str()))};
      row.push_back(std::move(e));
    }
    Value.push_back(std::move(row));
  }
  return {total, {}};
}

Error GadgetCiphertext::validate(const GadgetCiphertext& gct) {
  if (gct.Value.empty()) return Error("invalid gadget ciphertext: no row");
  const VectorQP* first = nullptr;
  for (size_t i = 0; i < gct.Value.size(); ++i) {
    const auto& row = gct.Value[i];
    if (row.empty()) return Error("invalid gadget ciphertext: a row without entry");
    // Width 0 is one digit per row, whatever the parameters.
    if (gct.BaseTwoDecomposition == 0 && row.size() > 1) {
      return Errorf("invalid gadget ciphertext: BaseTwoDecomposition 0 takes one column per row, row %zu has %zu", i,
                    row.size());
    }
    for (const VectorQP& e : row) {
      if (e.empty()) return Error("invalid gadget ciphertext: an entry without polynomial");
      // The first entry met becomes the shape every later entry must match.
      if (!first) {
        first = &e;
        continue;
      }
      // Each entry is uniform already (VectorQP reader); compare its first polynomial.
      if (e.size() != first->size() || e[0].Q.Coeffs.size() != (*first)[0].Q.Coeffs.size() ||
          e[0].P.Coeffs.size() != (*first)[0].P.Coeffs.size() || e[0].Q.N() != (*first)[0].Q.N() ||
          e[0].P.N() != (*first)[0].P.N()) {
        // Rejects entries that differ from the first in polynomial count, Q or P row counts, or
        // ring degree.
        return Error("invalid gadget ciphertext: entries of unequal shapes");
      }
    }
  }
  return Error();
}

IOResult GadgetCiphertext::ReadFrom(buffer::Reader& r) {
  GadgetCiphertext tmp;
  IOResult res = tmp.readRaw(r);
  if (res.err) return res;
  // The receiver is replaced only after both reading and validation succeed.
  if (Error e = validate(tmp)) return {res.n, e};
  *this = std::move(tmp);
  return res;
}

void checkGadgetColumns(const Parameters& params, int row, int levelP, int w, size_t cols, const char* op) {
  checkBaseTwoDecomposition(op, w);
  // The expected column count comes from the parameters at width w and P level levelP, not from
  // the ciphertext.
  const int want = params.baseTwoDecompositionRowSize(levelP, w, row);
  if (cols != static_cast<size_t>(want)) [[unlikely]] {
    Panicf("cannot %s: BaseTwoDecomposition %d needs %d %s in row %d but the gadget ciphertext has %zu", op, w, want,
           want == 1 ? "column" : "columns", row, cols);
  }
}

void checkGadgetCiphertext(const Parameters& params, const GadgetCiphertext& gadgetCt, int levelQ, const char* op) {
  // LevelP reads entry (0, 0), so a ciphertext without entries stops here before any other check.
  const int levelP = gadgetCt.LevelP();
  // Levels outside the rings are the level check's fault, whatever the columns.
  ring::checkLevel(levelQ, params.MaxLevelQ());
  if (levelP >= 0) ring::checkLevel(levelP, params.MaxLevelP());
  const int digits = params.BaseRNSDecompositionVectorSize(levelQ, levelP);
  // Only too few rows are rejected; extra rows are allowed because the product reads just the
  // first digits.
  if (static_cast<int>(gadgetCt.Value.size()) < digits) {
    Panicf("cannot %s: the gadget ciphertext has %d rows but %d digits are needed", op,
           static_cast<int>(gadgetCt.Value.size()), digits);
  }
  for (int i = 0; i < digits; ++i) {
    const auto& row = gadgetCt.Value[static_cast<size_t>(i)];
    // Only the first entry of each row is checked for two polynomials.
    if (row.empty() || row[0].size() < 2)
      Panicf("cannot %s: entries of the gadget ciphertext must hold two polynomials", op);
    checkGadgetColumns(params, i, levelP, gadgetCt.BaseTwoDecomposition, row.size(), op);
  }
}

GadgetCiphertext NewGadgetCiphertext(const ParameterProvider& params, int Degree, int LevelQ, int LevelP,
                                     int BaseTwoDecomposition) {
  checkBaseTwoDecomposition("NewGadgetCiphertext", BaseTwoDecomposition);
  const Parameters& p = params.GetRLWEParameters();
  const int rows = p.BaseRNSDecompositionVectorSize(LevelQ, LevelP);
  const std::vector<int> cols = p.BaseTwoDecompositionVectorSize(LevelQ, LevelP, BaseTwoDecomposition);
  GadgetCiphertext gct;
  gct.BaseTwoDecomposition = BaseTwoDecomposition;
  gct.Value.resize(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    gct.Value[i].reserve(static_cast<size_t>(cols[i]));
    // Each entry holds Degree + 1 zero pair polynomials at the requested levels.
    for (int j = 0; j < cols[i]; ++j) gct.Value[i].push_back(NewVectorQP(params, Degree + 1, LevelQ, LevelP));
  }
  return gct;
}

Error AddPolyTimesGadgetVectorToGadgetCiphertext(const ring::Poly& pt, std::span<GadgetCiphertext* const> cts,
                                                 const ringqp::Ring& ringQP, ring::Poly& buff) {
  if (cts.empty()) Panicf("cannot AddPolyTimesGadgetVectorToGadgetCiphertext: no gadget ciphertext");
  const GadgetCiphertext& shape = *cts[0];
  const int levelQ = shape.LevelQ();
  int levelP = shape.LevelP();
  if (!ringQP.RingQ) Panicf("cannot AddPolyTimesGadgetVectorToGadgetCiphertext: the pair ring has no ring Q");
  const ring::Ring ringQ = ringQP.RingQ->AtLevel(levelQ);

  // This is tested before anything is written, so the failing call changes no ciphertext.
  if (cts.size() > 2) return Error("cannot AddPolyTimesGadgetVectorToGadgetCiphertext: len(cts) should be <= 2");

  if (levelP >= 0) {
    if (!ringQP.RingP) Panicf("level cannot be larger than max level");
    // buff = P * pt on the Q rows, P being the product of the P moduli up to levelP.
    ringQ.MulScalarBigint(pt, ringQP.RingP->AtLevel(levelP).Modulus(), buff);
  } else {
    buff.CopyLvl(levelQ, pt);
    // Without P, levelP is set to 0, so each RNS digit is a single Q modulus.
    levelP = 0;
  }

  const std::vector<int> cols = shape.BaseTwoDecompositionVectorSize();
  const int maxCols = cols.empty() ? 0 : *std::max_element(cols.begin(), cols.end());
  // With width 0 the factor is 1, there is one column, and the loop runs once.
  const uint64_t factor = uint64_t{1} << shape.BaseTwoDecomposition;
  // Column j receives buff after j multiplications by 2^w, that is P * 2^(w*j) * pt.
  for (int j = 0; j < maxCols; ++j) {
    for (size_t i = 0; i < cols.size(); ++i) {
      if (cols[i] <= j) continue;
      for (int k = 0; k <= levelP; ++k) {
        // Digit i covers Q rows i*(levelP+1) to i*(levelP+1)+levelP. With levelP = 1 and levelQ =
        // 4, digit 0 covers rows 0 and 1, digit 1 rows 2 and 3, and digit 2 row 4 only.
        const int index = static_cast<int>(i) * (levelP + 1) + k;
        // The last digit may be cut short when levelQ + 1 is not a multiple of levelP + 1.
        if (index > levelQ) break;
        const uint64_t q = ringQ.SubRings()[index]->Modulus;
        const ring::RowIn b = buff.Coeffs[index];
        for (size_t u = 0; u < cts.size(); ++u) {
          // Only the Q part of polynomial u of entry (i, j) on this modulus row receives the
          // addition; the P part stays untouched.
          std::span<uint64_t> c = cts[u]->Value[i][j][u].Q.Coeffs[index];
          ring::addvec(b, c, c, q);
        }
      }
    }
    // buff is scaled after every column, including the last, whose scaled value is not used again.
    ringQ.MulScalar(buff, factor, buff);
  }
  return Error();
}

Error AddPolyTimesGadgetVectorToGadgetCiphertext(const ring::Poly& pt, std::initializer_list<GadgetCiphertext*> cts,
                                                 const ringqp::Ring& ringQP, ring::Poly& buff) {
  // Forwards the list as a span, so both overloads share one implementation.
  return AddPolyTimesGadgetVectorToGadgetCiphertext(pt, std::span<GadgetCiphertext* const>(cts.begin(), cts.size()),
                                                    ringQP, buff);
}

}  // namespace lattice::rlwe
