#include "lattice/core/rlwe/prepared_galois_key.h"

#include <vector>

#include "lattice/ring/digit_fold.h"
#include "lattice/ring/digit_kernels.h"

namespace lattice::rlwe {

namespace {

// The key rows of row 0, key0 and key1 of every digit, and their length, when the shape
// is the 32-bit kernel's: level 0, no P, base-2 digits, one Q row per polynomial, every
// residue below the bound.
bool packableRows(const GaloisKey& key, std::vector<std::span<const uint64_t>>& key0,
                  std::vector<std::span<const uint64_t>>& key1, size_t& n) {
  n = 0;
  if (key.Value.size() != 1 || key.BaseTwoDecomposition <= 0) return false;
  for (const VectorQP& e : key.Value[0]) {
    if (e.size() < 2) return false;
    for (int p = 0; p < 2; ++p) {
      const ringqp::Poly& poly = e[static_cast<size_t>(p)];
      if (poly.Q.Coeffs.size() != 1 || !poly.P.Coeffs.empty()) return false;
      const auto& row = poly.Q.Coeffs[0];
      if (n == 0) n = row.size();
      if (row.size() != n || n == 0) return false;
      for (uint64_t x : row) {
        if (x >= ring::Modulus32BitBound) return false;
      }
      (p == 0 ? key0 : key1).emplace_back(row);
    }
  }
  return !key0.empty();
}

}  // namespace

PreparedGaloisKey PreparedGaloisKey::From(const GaloisKey& key, uint64_t q) {
  PreparedGaloisKey out;
  out.galEl_ = key.GaloisElement;
  out.nthRoot_ = key.NthRoot;
  out.w_ = key.BaseTwoDecomposition;
  std::vector<std::span<const uint64_t>> key0, key1;
  size_t n = 0;
  if (!packableRows(key, key0, key1, n)) {
    out.key_ = std::make_shared<const GaloisKey>(key.CopyNew());
    return out;
  }
  out.n_ = static_cast<int>(n);
  out.digits_ = key0.size();
  out.count_ = ring::packedKeyWords32(n, out.digits_);
  std::shared_ptr<uint64_t[]> words = ring::newAlignedWords(out.count_);
  const std::span<uint64_t> block(words.get(), out.count_);
  if (ring::foldedBlockFits(q, out.w_, std::span(&out.digits_, 1))) {
    out.modulus_ = q;
    ring::packFoldedKeyPairs32(std::span(&key0, 1), std::span(&key1, 1), q, out.w_, n, block);
  } else {
    ring::packKeyPairs32(key0, key1, n, block);
  }
  out.words_ = std::move(words);
  return out;
}

}  // namespace lattice::rlwe
