#include "lattice/core/rgsw/ciphertext.h"

#include <new>
#include <utility>

#include "lattice/core/rgsw/external_product_kernels.h"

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

// Residues of packed rows are below the 32-bit kernel's modulus bound, so each fits its
// half of a word and the packed products read what the 64-bit ones read.
constexpr uint64_t kPackedBound = uint64_t{1} << 29;

}  // namespace

Ciphertext::Ciphertext(const Ciphertext& other) : Value(other.Value) { adoptPacked(other); }

Ciphertext& Ciphertext::operator=(const Ciphertext& other) {
  if (this != &other) {
    Value = other.Value;
    adoptPacked(other);
  }
  return *this;
}

Ciphertext Ciphertext::CopyNew() const {
  Ciphertext out;
  out.Value[0] = Value[0].CopyNew();
  out.Value[1] = Value[1].CopyNew();
  out.adoptPacked(*this);
  return out;
}

bool Ciphertext::kernelRows(std::vector<const uint64_t*>& rows, size_t& n) const {
  std::vector<const uint64_t*> key1;
  rows.clear();
  n = 0;
  for (const rlwe::GadgetCiphertext& g : Value) {
    if (g.Value.empty()) return false;
    for (const rlwe::VectorQP& e : g.Value[0]) {
      if (e.size() != 2) return false;
      for (size_t p = 0; p < 2; ++p) {
        if (e[p].Q.Coeffs.size() != 1 || !e[p].P.Coeffs.empty()) return false;
        const std::vector<uint64_t>& row = e[p].Q.Coeffs[0];
        if (rows.empty() && p == 0) n = row.size();
        if (row.size() != n || n == 0) return false;
        (p == 0 ? rows : key1).push_back(row.data());
      }
    }
  }
  rows.insert(rows.end(), key1.begin(), key1.end());
  return !rows.empty();
}

void Ciphertext::Repack() {
  Unpack();
  std::vector<const uint64_t*> rows;
  size_t n = 0;
  if (!kernelRows(rows, n)) return;
  for (const uint64_t* row : rows) {
    for (size_t i = 0; i < n; ++i) {
      if (row[i] >= kPackedBound) return;
    }
  }
  const size_t terms = rows.size() / 2;
  std::vector<RowIn> key0(terms), key1(terms);
  for (size_t t = 0; t < terms; ++t) {
    key0[t] = RowIn(rows[t], n);
    key1[t] = RowIn(rows[terms + t], n);
  }
  const size_t first = Value[0].Value[0].size();
  const size_t split = packedKeyWords32(n, first);
  const size_t words = split + packedKeyWords32(n, terms - first);
  constexpr std::align_val_t kAlign{64};
  auto* block = static_cast<uint64_t*>(::operator new(words * sizeof(uint64_t), kAlign));
  std::shared_ptr<const uint64_t[]> owned(block, [](const uint64_t* p) {
    ::operator delete(const_cast<uint64_t*>(p), kAlign);
  });
  const std::span<const RowIn> k0(key0), k1(key1);
  packKeyPairs32(k0.first(first), k1.first(first), n, RowOut(block, split));
  packKeyPairs32(k0.subspan(first), k1.subspan(first), n, RowOut(block + split, words - split));
  packed_ = std::move(owned);
  packedWords_ = words;
  packedSplit_ = split;
  packedN_ = n;
  packedRows_ = std::move(rows);
}

void Ciphertext::Unpack() {
  packed_.reset();
  packedWords_ = 0;
  packedSplit_ = 0;
  packedN_ = 0;
  packedRows_.clear();
}

bool Ciphertext::IsPacked() const {
  if (!packed_) return false;
  // kernelRows, compared as it goes (a product may ask, so nothing is allocated).
  const size_t terms = packedRows_.size() / 2;
  size_t t = 0;
  for (const rlwe::GadgetCiphertext& g : Value) {
    if (g.Value.empty()) return false;
    for (const rlwe::VectorQP& e : g.Value[0]) {
      if (t >= terms || e.size() != 2) return false;
      for (size_t p = 0; p < 2; ++p) {
        const structs::Matrix<uint64_t>& q = e[p].Q.Coeffs;
        if (q.size() != 1 || !e[p].P.Coeffs.empty()) return false;
        if (q[0].data() != packedRows_[p * terms + t] || q[0].size() != packedN_) return false;
      }
      ++t;
    }
  }
  return t == terms;
}

bool Ciphertext::packedFrom(std::span<const RowIn> key0, std::span<const RowIn> key1) const {
  const size_t terms = packedRows_.size() / 2;
  if (!packed_ || key0.size() != terms || key1.size() != terms) return false;
  for (size_t t = 0; t < terms; ++t) {
    if (key0[t].data() != packedRows_[t] || key1[t].data() != packedRows_[terms + t] || key0[t].size() != packedN_ ||
        key1[t].size() != packedN_) {
      return false;
    }
  }
  return true;
}

void Ciphertext::adoptPacked(const Ciphertext& other) {
  Unpack();
  if (!other.IsPacked()) return;
  std::vector<const uint64_t*> rows;
  size_t n = 0;
  if (!kernelRows(rows, n) || n != other.packedN_ || rows.size() != other.packedRows_.size()) return;
  packed_ = other.packed_;
  packedWords_ = other.packedWords_;
  packedSplit_ = other.packedSplit_;
  packedN_ = n;
  packedRows_ = std::move(rows);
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
  Repack();
  return {n, Error()};
}

Ciphertext NewCiphertext(const rlwe::ParameterProvider& params, int levelQ, int levelP, int baseTwoDecomposition) {
  Ciphertext ct;
  ct.Value[0] = rlwe::NewGadgetCiphertext(params, 1, levelQ, levelP, baseTwoDecomposition);
  ct.Value[1] = rlwe::NewGadgetCiphertext(params, 1, levelQ, levelP, baseTwoDecomposition);
  return ct;
}

}  // namespace lattice::rgsw
