#include "lattice/core/rgsw/ciphertext.h"

#include <new>
#include <utility>


namespace lattice::rgsw {

namespace {

// Whether b has a's width, row and column counts and entry shape. Each gadget ciphertext
// is uniform already (its reader checks it), so entry [0][0] stands for all.
bool sameShape(const rlwe::GadgetCiphertext& a, const rlwe::GadgetCiphertext& b) {
  if (a.BaseTwoDecomposition != b.BaseTwoDecomposition || a.Value.size() != b.Value.size()) return false;
  for (size_t i = 0; i < a.Value.size(); ++i) {
    if (a.Value[i].size() != b.Value[i].size()) return false;
  }
  const rlwe::VectorQP& ea = a.Value[0][0];
  const rlwe::VectorQP& eb = b.Value[0][0];
  return ea.size() == eb.size() && ea[0].Q.Coeffs.size() == eb[0].Q.Coeffs.size() &&
         ea[0].P.Coeffs.size() == eb[0].P.Coeffs.size() && ea[0].Q.N() == eb[0].Q.N() && ea[0].P.N() == eb[0].P.N();
}

// Whether the row count is that of a gadget ciphertext made at its levels: one row per Q
// modulus with at most one P modulus, one per group of levelP + 1 moduli otherwise. The
// external product indexes residue rows by gadget rows.
bool rowsFitLevels(const rlwe::GadgetCiphertext& g) {
  const int64_t levelQ = g.LevelQ();
  const int64_t levelP = g.LevelP();
  if (levelQ < 0) return false;
  const int64_t want = levelP <= 0 ? levelQ + 1 : (levelQ + levelP + 1) / (levelP + 1);
  return static_cast<int64_t>(g.Value.size()) == want;
}

}  // namespace

Ciphertext Ciphertext::CopyNew() const {
  Ciphertext out;
  out.Value[0] = Value[0].CopyNew();
  out.Value[1] = Value[1].CopyNew();
  return out;
}

IOResult Ciphertext::WriteTo(buffer::Writer& w) const {
  IOResult first = Value[0].WriteTo(w);
  if (first.err) return first;
  IOResult second = Value[1].WriteTo(w);
  return {first.n + second.n, second.err};
}

IOResult Ciphertext::ReadFrom(buffer::Reader& r) {
  Ciphertext tmp;
  IOResult first = tmp.Value[0].ReadFrom(r);
  if (first.err) return first;
  IOResult second = tmp.Value[1].ReadFrom(r);
  const int64_t n = first.n + second.n;
  if (second.err) return {n, second.err};
  if (!sameShape(tmp.Value[0], tmp.Value[1])) {
    return {n, Error("invalid rgsw ciphertext: the two gadget ciphertexts differ in shape")};
  }
  if (!rowsFitLevels(tmp.Value[0])) {
    return {n, Error("invalid rgsw ciphertext: row count does not match the levels")};
  }
  if (tmp.Value[0].Degree() != 1) {
    return {n, Errorf("invalid rgsw ciphertext: entries of degree %d, want 1", tmp.Value[0].Degree())};
  }
  *this = std::move(tmp);
  return {n, Error()};
}

Ciphertext NewCiphertext(const rlwe::ParameterProvider& params, int levelQ, int levelP, int baseTwoDecomposition) {
  rlwe::checkBaseTwoDecomposition("NewCiphertext", baseTwoDecomposition);
  Ciphertext ct;
  ct.Value[0] = rlwe::NewGadgetCiphertext(params, 1, levelQ, levelP, baseTwoDecomposition);
  ct.Value[1] = rlwe::NewGadgetCiphertext(params, 1, levelQ, levelP, baseTwoDecomposition);
  return ct;
}

}  // namespace lattice::rgsw
