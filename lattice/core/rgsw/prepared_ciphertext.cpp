#include "lattice/core/rgsw/prepared_ciphertext.h"

#include <utility>
#include <vector>

#include "lattice/ring/digit_fold.h"
#include "lattice/ring/digit_kernels.h"

namespace lattice::rgsw {

namespace {

using Row = std::span<const uint64_t>;

// The rows the kernel reads, key0 and key1 of every digit of row 0 of Value[k], and
// their common length; false when the shape is not the kernel's (with checkValues, a
// residue at the bound or above included).
bool kernelRows(const Ciphertext& ct, std::vector<Row> key0[2], std::vector<Row> key1[2], size_t& n,
                bool checkValues) {
  n = 0;
  for (int k = 0; k < 2; ++k) {
    const rlwe::GadgetCiphertext& g = ct.Value[k];
    if (g.Value.size() != 1) return false;
    for (const rlwe::VectorQP& e : g.Value[0]) {
      if (e.size() != 2) return false;
      for (size_t p = 0; p < 2; ++p) {
        if (e[p].Q.Coeffs.size() != 1 || !e[p].P.Coeffs.empty()) return false;
        const auto& row = e[p].Q.Coeffs[0];
        if (n == 0) n = row.size();
        if (row.size() != n || n == 0) return false;
        if (checkValues) {
          uint64_t high = 0;
          for (uint64_t x : row) high |= x >= ring::Modulus32BitBound;
          if (high) return false;
        }
        (p == 0 ? key0[k] : key1[k]).emplace_back(row);
      }
    }
  }
  return !key0[0].empty() || !key0[1].empty();
}

}  // namespace

// The rows to pack and the shape fields of the prepared form of ct; false (out holding
// the deep copy) when ct is not of the kernel's shape, its residues checked or not.
bool PreparedCiphertext::shape(const Ciphertext& ct, uint64_t q, PreparedCiphertext& out, std::vector<Row> key0[2],
                               std::vector<Row> key1[2], bool checkValues) {
  out.w_ = ct.Value[0].BaseTwoDecomposition;
  if (!ct.Value[0].Value.empty() && !ct.Value[0].Value[0].empty()) {
    out.levelQ_ = ct.LevelQ();
    out.levelP_ = ct.LevelP();
  }
  size_t n = 0;
  if (out.levelQ_ != 0 || out.levelP_ != -1 || !kernelRows(ct, key0, key1, n, checkValues)) {
    out.ct_ = std::make_shared<const Ciphertext>(ct.CopyNew());
    return false;
  }
  out.n_ = n;
  out.digits_[0] = key0[0].size();
  out.digits_[1] = key0[1].size();
  out.modulus_ = ring::foldedBlockFits(q, out.w_, out.digits_) ? q : 0;
  out.split_ = ring::packedKeyWords32(n, out.digits_[0]);
  out.count_ = out.split_ + ring::packedKeyWords32(n, out.digits_[1]);
  return true;
}

// Packs the rows shape gave into words (count_ words) and shares them through block.
void PreparedCiphertext::pack(const std::vector<Row> key0[2], const std::vector<Row> key1[2],
                              const std::shared_ptr<uint64_t[]>& block, uint64_t* words) {
  if (modulus_ != 0) {
    // One block: each gadget ciphertext's folded rows in turn.
    ring::packFoldedKeyPairs32(std::span(key0, 2), std::span(key1, 2), modulus_, w_, n_,
                               std::span<uint64_t>(words, count_));
  } else {
    ring::packKeyPairs32(key0[0], key1[0], n_, std::span<uint64_t>(words, split_));
    ring::packKeyPairs32(key0[1], key1[1], n_, std::span<uint64_t>(words + split_, count_ - split_));
  }
  words_ = std::shared_ptr<const uint64_t[]>(block, words);
}

PreparedCiphertext PreparedCiphertext::From(const Ciphertext& ct, uint64_t q) {
  PreparedCiphertext out;
  std::vector<Row> key0[2], key1[2];
  if (!shape(ct, q, out, key0, key1, true)) return out;
  const std::shared_ptr<uint64_t[]> block = ring::newAlignedWords(out.count_);
  out.pack(key0, key1, block, block.get());
  return out;
}

std::vector<PreparedCiphertext> PreparedCiphertext::FromAll(std::span<const Ciphertext* const> cts, uint64_t q) {
  std::vector<PreparedCiphertext> out(cts.size());
  std::vector<bool> packed(cts.size());
  // The shapes first, to size the block; each key's residues are checked just before it
  // is packed, so that its rows come from memory once and are packed from cache.
  size_t total = 0;
  for (size_t i = 0; i < cts.size(); ++i) {
    std::vector<Row> key0[2], key1[2];
    packed[i] = shape(*cts[i], q, out[i], key0, key1, false);
    if (packed[i]) total += out[i].count_;
  }
  if (total == 0) return out;
  const std::shared_ptr<uint64_t[]> block = ring::newAlignedWords(total);
  uint64_t* words = block.get();
  for (size_t i = 0; i < cts.size(); ++i) {
    if (!packed[i]) continue;
    std::vector<Row> key0[2], key1[2];
    size_t n = 0;
    const size_t count = out[i].count_;
    if (kernelRows(*cts[i], key0, key1, n, true)) {
      out[i].pack(key0, key1, block, words);
    } else {
      // A residue too large for the kernel: a deep copy, its words left unused.
      std::vector<Row> rows0[2], rows1[2];
      out[i] = PreparedCiphertext();
      shape(*cts[i], q, out[i], rows0, rows1, true);
    }
    words += count;
  }
  return out;
}

std::span<const uint64_t> PreparedCiphertext::Words(int k) const {
  if (!words_ || modulus_ != 0) return {};
  return k == 0 ? Words().first(split_) : Words().subspan(split_);
}

}  // namespace lattice::rgsw
