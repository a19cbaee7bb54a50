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
// The external product streams the prepared form made from it (PreparedCiphertext),
// which is a separate value.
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


  // Rows of the Q (P) part of polynomial 0 of entry [0][0] of Value[0], minus one; LevelP
  // is -1 without P. Stop the program for a ciphertext without entry.
  int LevelQ() const { return Value[0].LevelQ(); }
  int LevelP() const { return Value[0].LevelP(); }

  // Same width and the same coefficients in both gadget ciphertexts.
  bool Equal(const Ciphertext& other) const { return Value[0].Equal(other.Value[0]) && Value[1].Equal(other.Value[1]); }
  // A deep copy of Value.
  Ciphertext CopyNew() const;

  int64_t BinarySize() const { return Value[0].BinarySize() + Value[1].BinarySize(); }
  // The two gadget ciphertexts in order; the sum of the counts, or the first failure.
  IOResult WriteTo(buffer::Writer& w) const;
  // Reads both gadget ciphertexts into a temporary and takes it over only when both are
  // well formed, of one shape (width, rows, columns, entry levels and degree), with the
  // row count their levels give and entries of degree one, so that the external product
  // can index every entry by the first one. On error the receiver is left as it was.
  IOResult ReadFrom(buffer::Reader& r);
};

// Two zero gadget ciphertexts, each NewGadgetCiphertext (params, 1, levelQ, levelP,
// baseTwoDecomposition). A width outside [0, 63] stops the program first, with
// "cannot NewCiphertext: BaseTwoDecomposition <w> is outside [0, 63]".
Ciphertext NewCiphertext(const rlwe::ParameterProvider& params, int levelQ, int levelP, int baseTwoDecomposition);

}  // namespace lattice::rgsw

namespace lattice {
template <>
struct TypeNameOf<rgsw::Ciphertext> {
  static constexpr std::string_view value = "rgsw.Ciphertext";
};
}  // namespace lattice
