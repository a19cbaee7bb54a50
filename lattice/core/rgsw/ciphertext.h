// Ciphertext: an RGSW encryption of a polynomial m, the operand that the external product
// multiplies into an RLWE ciphertext. It is a pair of degree-one gadget ciphertexts over
// the same levels and base-two width: Value[0] carries m times the gadget vector on the
// first polynomial of its entries, Value[1] on the second. Entries are kept in NTT and
// Montgomery form over Q and P.
//
// A finished ciphertext is immutable and may be read by several threads (blind-rotation
// keys are shared by every evaluator).
//
// Byte form: Value[0] then Value[1], each in the gadget-ciphertext form, nothing else.
//
// Packed form: a ciphertext of the 32-bit external product's shape (level 0, no P, the
// key residues of row 0 below 2^29) also holds those residues as 32-bit pairs in the
// order that kernel reads them (a block per gadget ciphertext, both in one 64-byte-aligned
// allocation; see external_product_kernels.h), which halves the bytes a product streams
// from memory. It is derived from Value, never
// written after it is made and shared by copies; it is no part of the byte form,
// BinarySize or Equal. The encryptor's Encrypt and EncryptZero, ReadFrom (and so
// UnmarshalBinary), CopyNew, copies and Repack build it, and only these: nothing packs on
// first use, so a key read by several threads is never written.
//
// Rule: after changing Value of a packed ciphertext, call Repack (or Unpack) before the
// next product. Two checks keep a breach from going unnoticed: the product uses the
// packed form only while the key rows are the very rows it was packed from (the same
// storage and lengths; IsPacked tells) and reads the 64-bit entries otherwise; and it
// compares one group of eight coefficients of every key row with the packed words and
// stops the program when they differ, which catches rows rewritten in place (an
// assignment of rows of the same length included) in the first product when whole rows
// changed, and a change of a few coefficients only when the probe meets it.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "lattice/core/rlwe/gadget_ciphertext.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/utils/buffer/reader.h"
#include "lattice/utils/buffer/writer.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/structs/serializable.h"
#include "lattice/utils/type_name.h"

namespace lattice::rgsw {

class Ciphertext : public structs::Serializable<Ciphertext> {
 public:
  using structs::Serializable<Ciphertext>::WriteTo;
  using structs::Serializable<Ciphertext>::ReadFrom;

  std::array<rlwe::GadgetCiphertext, 2> Value;

  Ciphertext() = default;
  // A copy of a packed ciphertext shares its packed words.
  Ciphertext(const Ciphertext& other);
  Ciphertext& operator=(const Ciphertext& other);
  Ciphertext(Ciphertext&&) noexcept = default;
  Ciphertext& operator=(Ciphertext&&) noexcept = default;

  // Rows of the Q (P) part of polynomial 0 of entry [0][0] of Value[0], minus one; LevelP
  // is -1 without P. Stop the program for a ciphertext without entry.
  int LevelQ() const { return Value[0].LevelQ(); }
  int LevelP() const { return Value[0].LevelP(); }

  // Same width and the same coefficients in both gadget ciphertexts.
  bool Equal(const Ciphertext& other) const { return Value[0].Equal(other.Value[0]) && Value[1].Equal(other.Value[1]); }
  // A deep copy of Value, sharing the packed words of a packed ciphertext.
  Ciphertext CopyNew() const;

  // Packs the key rows of the current Value when its shape fits the 32-bit kernel, drops
  // the packed form otherwise. Not for a ciphertext that other threads are reading.
  void Repack();
  // Drops the packed form: products read the 64-bit entries.
  void Unpack();
  // Whether a packed form of the current key rows' storage is present.
  bool IsPacked() const;
  // The packed block of Value[k] (its digits of row 0 as terms, over the rows' length; see
  // external_product_kernels.h), empty unless IsPacked(). The block of Value[1] follows
  // that of Value[0] in one allocation, each 64-byte aligned.
  std::span<const uint64_t> PackedKey32(int k) const { return IsPacked() ? packedWords(k) : std::span<const uint64_t>(); }

  int64_t BinarySize() const { return Value[0].BinarySize() + Value[1].BinarySize(); }
  // The two gadget ciphertexts in order; the sum of the counts, or the first failure.
  IOResult WriteTo(buffer::Writer& w) const;
  // Reads both gadget ciphertexts into a temporary and takes it over only when both are
  // well formed, of one shape (width, rows, columns, entry levels and degree), with the
  // row count their levels give and entries of degree one, so that the external product
  // can index every entry by the first one. On error the receiver is left as it was.
  // A ciphertext that is read is packed (when its shape fits).
  IOResult ReadFrom(buffer::Reader& r);

 private:
  friend class Evaluator;

  // The packed words, whether or not they match the rows (empty when unpacked): all of
  // them, or the block of gadget ciphertext k.
  std::span<const uint64_t> packedWords() const {
    return packed_ ? std::span<const uint64_t>(packed_.get(), packedWords_) : std::span<const uint64_t>();
  }
  std::span<const uint64_t> packedWords(int k) const {
    if (!packed_) return {};
    return k == 0 ? packedWords().first(packedSplit_) : packedWords().subspan(packedSplit_);
  }
  // Whether the words were packed from exactly these rows (key0 and key1 of each term in
  // kernel order, all of the packed length).
  bool packedFrom(std::span<const std::span<const uint64_t>> key0, std::span<const std::span<const uint64_t>> key1) const;
  // The rows the kernel reads, key0 then key1 of every digit of row 0 of Value[0] and then
  // of Value[1], and their common length; false (rows unspecified) when the shape is not
  // the kernel's.
  bool kernelRows(std::vector<const uint64_t*>& rows, size_t& n) const;
  // Shares other's packed words when other is packed; unpacked otherwise. Value must
  // be a copy of other's.
  void adoptPacked(const Ciphertext& other);

  std::shared_ptr<const uint64_t[]> packed_;
  size_t packedWords_ = 0;
  // Words of the block of Value[0]; Value[1]'s follows.
  size_t packedSplit_ = 0;
  size_t packedN_ = 0;
  std::vector<const uint64_t*> packedRows_;
};

// Two zero gadget ciphertexts, each NewGadgetCiphertext (params, 1, levelQ, levelP,
// baseTwoDecomposition).
Ciphertext NewCiphertext(const rlwe::ParameterProvider& params, int levelQ, int levelP, int baseTwoDecomposition);

}  // namespace lattice::rgsw

namespace lattice {
template <>
struct TypeNameOf<rgsw::Ciphertext> {
  static constexpr std::string_view value = "rgsw.Ciphertext";
};
}  // namespace lattice
