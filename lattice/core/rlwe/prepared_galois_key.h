// PreparedGaloisKey: the form of a Galois key that the automorphism streams, made from a
// key by one explicit conversion and never changed after.
//
// At the shape of the 32-bit gadget product (level 0, no P, base-2 digits, one Q row per
// polynomial, every residue below ring::Modulus32BitBound) it holds the two
// key rows of every digit of row 0 as 32-bit pairs in one 64-byte-aligned block (the
// layout of ring/digit_kernels.h), half the bytes of the 64-bit rows, folded when made for
// the modulus q of its ring and the digits allow it (ring/digit_fold.h: the top digit's
// term is that of the transformed row, one transform fewer per product); at any other shape
// it holds a deep copy of the key, which the automorphism then reads as it reads a key.
// Either way the prepared form is a value of its own: changing the key it was made from
// afterwards changes nothing here. Its words are shared, read-only, by copies and by any
// number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "lattice/core/rlwe/galois_key.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

class PreparedGaloisKey {
 public:
  PreparedGaloisKey() = default;

  // The prepared form of key: packed when its shape fits the 32-bit kernel, a deep copy of
  // the key otherwise. With the modulus q of the key's ring (0: not known), a packed block
  // is folded when its digits fold for q and fit one pass.
  static PreparedGaloisKey From(const GaloisKey& key, uint64_t q = 0);

  uint64_t GaloisElement() const { return galEl_; }
  uint64_t NthRoot() const { return nthRoot_; }
  // Whether the packed block is held (else Key() is).
  bool Packed() const { return words_ != nullptr; }
  // The deep copy of the key when not packed; null when packed.
  const std::shared_ptr<const GaloisKey>& Key() const { return key_; }
  // The packed block: Digits() terms over RingDegree() coefficients; empty (and 0) unless
  // Packed().
  std::span<const uint64_t> Words() const { return {words_.get(), words_ ? count_ : 0}; }
  size_t Digits() const { return digits_; }
  // Whether the block is folded (its last term that of the transformed row), and the
  // modulus it is folded for (0 when not).
  bool Folded() const { return modulus_ != 0; }
  uint64_t Modulus() const { return modulus_; }
  int RingDegree() const { return n_; }
  int BaseTwoDecomposition() const { return w_; }

 private:
  uint64_t galEl_ = 0;
  uint64_t nthRoot_ = 0;
  std::shared_ptr<const GaloisKey> key_;
  std::shared_ptr<const uint64_t[]> words_;
  size_t count_ = 0;
  size_t digits_ = 0;
  uint64_t modulus_ = 0;
  int n_ = 0;
  int w_ = 0;
};

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::PreparedGaloisKey> {
  static constexpr std::string_view value = "rlwe.PreparedGaloisKey";
};
}  // namespace lattice
