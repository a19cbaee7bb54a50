// PreparedCiphertext: the form of an RGSW ciphertext that the external product streams,
// made from a ciphertext by one explicit conversion and never changed after.
//
// At the shape of the 32-bit external product (level 0, no P, one Q row per polynomial,
// every key residue of row 0 below ring::Modulus32BitBound) it holds those residues as
// 32-bit pairs in the order that kernel reads them: a block per gadget ciphertext, both in
// one 64-byte-aligned allocation (the layout of ring/digit_kernels.h), half the bytes of
// the 64-bit rows. Made for the modulus q of its ring, where the digits allow it, its keys
// are folded (ring/digit_fold.h): both blocks are one, in which each gadget ciphertext's
// top digit is replaced by the term of the transformed row it decomposes, and a product
// transforms one digit fewer per polynomial. At any other shape it holds a deep copy of
// the ciphertext, which the product then reads as it reads a ciphertext. Either way it is a value of its own:
// changing the ciphertext it was made from afterwards changes nothing here. Its words are
// shared, read-only, by copies and by any number of threads. It has no byte form: the
// ciphertext's is the stored one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lattice/core/rgsw/ciphertext.h"
#include "lattice/utils/type_name.h"

namespace lattice::rgsw {

class PreparedCiphertext {
 public:
  PreparedCiphertext() = default;

  // The prepared form of ct: packed when its shape fits the 32-bit kernel, a deep copy of
  // ct otherwise. With the modulus q of ct's ring (0: not known), packed keys are folded
  // when both gadget ciphertexts' digits fold for q (ring::topDigitFolds) and all their
  // terms fit one pass of the kernel.
  static PreparedCiphertext From(const Ciphertext& ct, uint64_t q = 0);
  // The prepared forms of cts (none null), in order, each as From makes it, with the packed
  // blocks of all of them in one allocation: a key set's keys fault in and free as one.
  static std::vector<PreparedCiphertext> FromAll(std::span<const Ciphertext* const> cts, uint64_t q = 0);

  // Whether the packed blocks are held (else Ciphertext() is).
  bool Packed() const { return words_ != nullptr; }
  // The deep copy of the ciphertext when not packed; null when packed.
  const std::shared_ptr<const Ciphertext>& Unpacked() const { return ct_; }
  // The packed block of gadget ciphertext k: Digits(k) terms over RingDegree()
  // coefficients; the block of 1 follows that of 0. Empty unless Packed() and not Folded().
  std::span<const uint64_t> Words(int k) const;
  // Both blocks, in order; when Folded(), the one block of Digits(0) + Digits(1) terms:
  // for each gadget ciphertext in turn its first Digits(k) - 1 digits, then its
  // transformed row.
  std::span<const uint64_t> Words() const { return {words_.get(), words_ ? count_ : 0}; }
  // Whether the keys are folded, and the modulus they are folded for (0 when not).
  bool Folded() const { return modulus_ != 0; }
  uint64_t Modulus() const { return modulus_; }
  size_t Digits(int k) const { return digits_[k]; }
  size_t RingDegree() const { return n_; }
  int BaseTwoDecomposition() const { return w_; }
  int LevelQ() const { return levelQ_; }
  int LevelP() const { return levelP_; }

 private:
  static bool shape(const Ciphertext& ct, uint64_t q, PreparedCiphertext& out,
                    std::vector<std::span<const uint64_t>> key0[2], std::vector<std::span<const uint64_t>> key1[2],
                    bool checkValues);
  void pack(const std::vector<std::span<const uint64_t>> key0[2], const std::vector<std::span<const uint64_t>> key1[2],
            const std::shared_ptr<uint64_t[]>& block, uint64_t* words);

  std::shared_ptr<const Ciphertext> ct_;
  std::shared_ptr<const uint64_t[]> words_;
  size_t count_ = 0;
  size_t split_ = 0;
  size_t digits_[2] = {0, 0};
  size_t n_ = 0;
  uint64_t modulus_ = 0;
  int w_ = 0;
  int levelQ_ = 0;
  int levelP_ = -1;
};

}  // namespace lattice::rgsw

namespace lattice {
template <>
struct TypeNameOf<rgsw::PreparedCiphertext> {
  static constexpr std::string_view value = "rgsw.PreparedCiphertext";
};
}  // namespace lattice
