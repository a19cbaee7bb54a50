// GadgetCiphertext: a matrix of RLWE encryptions of one polynomial m times the entries
// of the gadget vector: one row per RNS digit (a group of levelP + 1 consecutive Q
// moduli, or one modulus without P) and within a row one column per base-2 digit of
// width BaseTwoDecomposition bits (0: no base-2 decomposition, one column). Entry (i, j)
// is a VectorQP of degree + 1 pair polynomials; all entries share degree and levels,
// which the accessors read from entry (0, 0).
//
// It is the body of every evaluation key and the two halves of an RGSW ciphertext. A
// finished gadget ciphertext is immutable and may be read by several threads.
//
// Byte form: BaseTwoDecomposition as a u64, then the structs::Matrix form over VectorQP.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/vector_qp.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/ringqp/rings.h"
#include "lattice/utils/buffer/reader.h"
#include "lattice/utils/buffer/writer.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/structs/matrix.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

class GadgetCiphertext {
 public:
  int BaseTwoDecomposition = 0;
  structs::Matrix<VectorQP> Value;

  // Entry (0, 0): polynomial count - 1, and the Q and P row counts of its first
  // polynomial - 1. These stop the program for a gadget ciphertext without entry.
  int Degree() const;
  int LevelQ() const;
  int LevelP() const;
  // The row count.
  int BaseRNSDecompositionVectorSize() const { return static_cast<int>(Value.size()); }
  // The column count of every row.
  std::vector<int> BaseTwoDecompositionVectorSize() const;

  // Same BaseTwoDecomposition and structurally identical matrices.
  bool Equal(const GadgetCiphertext& other) const {
    return BaseTwoDecomposition == other.BaseTwoDecomposition && Value.Equal(other.Value);
  }
  GadgetCiphertext CopyNew() const;

  // 8 + the matrix size.
  int64_t BinarySize() const { return 8 + Value.BinarySize(); }
  IOResult WriteTo(buffer::Writer& w) const;
  IOResult WriteTo(std::ostream& os) const { return structs::WriteToStream(*this, os); }
  // Reads into a temporary and takes it over only when it is a well-formed gadget
  // ciphertext: BaseTwoDecomposition in [0, 63], at least one row, every row at least
  // one entry (exactly one when BaseTwoDecomposition is 0), every entry at least one
  // polynomial, all entries of one shape. On error the receiver is left as it was.
  IOResult ReadFrom(buffer::Reader& r);
  IOResult ReadFrom(std::istream& is) { return structs::ReadFromStream(*this, is); }
  Result<std::vector<uint8_t>> MarshalBinary() const { return structs::MarshalBinaryOf(*this); }
  Error UnmarshalBinary(std::span<const uint8_t> data) { return structs::UnmarshalBinaryInto(*this, data); }

 protected:
  // The shape checks of ReadFrom on a freshly read value.
  static Error validate(const GadgetCiphertext& gct);
  // Entry (0, 0), or a stop of the program when there is none.
  const VectorQP& firstEntry() const;
  // Reads w and the matrix into *this without checks (used on fresh temporaries).
  IOResult readRaw(buffer::Reader& r);
};

// Stops the program unless cols is the column count params give row `row` at width w and
// P level levelP (Parameters::BaseTwoDecompositionVectorSize), with "cannot <op>:
// BaseTwoDecomposition <w> needs <n> columns in row <row> but the gadget ciphertext has
// <cols>" ("1 column" for one). The width field alone says how wide the digits are: one
// changed after the key was made, in memory or in its bytes, would make the product drop
// digits or take them twice and decrypt to noise. A width outside [0, 63] stops it first
// (checkBaseTwoDecomposition).
void checkGadgetColumns(const Parameters& params, int row, int levelP, int w, size_t cols, const char* op);

// Stops the program unless gadgetCt can serve a gadget product at levelQ over params:
// an entry (for its levels), levels inside the rings ("level cannot be larger than max
// level"), the BaseRNSDecompositionVectorSize (levelQ, its P level) rows the product reads
// ("cannot <op>: the gadget ciphertext has <r> rows but <d> digits are needed"), entries
// of two polynomials in each ("cannot <op>: entries of the gadget ciphertext must hold two
// polynomials"), and in each the columns of checkGadgetColumns at its own width and P
// level. It allocates nothing: every product asks it once, before anything is written.
void checkGadgetCiphertext(const Parameters& params, const GadgetCiphertext& gadgetCt, int levelQ, const char* op);

// A zero gadget ciphertext of the shape made for (levelQ, levelP, BaseTwoDecomposition):
// BaseRNSDecompositionVectorSize (levelQ, levelP) rows, row i holding entry i of
// BaseTwoDecompositionVectorSize (levelQ, levelP, BaseTwoDecomposition) entries, each
// NewVectorQP (params, Degree + 1, levelQ, levelP). A BaseTwoDecomposition outside [0, 63]
// stops the program (checkBaseTwoDecomposition), and so every key generation given one.
GadgetCiphertext NewGadgetCiphertext(const ParameterProvider& params, int Degree, int LevelQ, int LevelP,
                                     int BaseTwoDecomposition);

// Adds pt times the gadget vector into polynomial u of every entry of cts[u] (u = 0 and,
// when given, 1): entry (i, j) receives P * 2^(w * j) * pt on the Q rows of RNS digit i,
// P the product of the P moduli up to levelP (1 without P). The shape is that of cts[0];
// a second gadget ciphertext must have the same shape and entries of two polynomials.
// Residues must be canonical on both sides. pt is read only; buff (at least levelQ + 1
// rows) is overwritten. More than two gadget ciphertexts fail with
// "cannot AddPolyTimesGadgetVectorToGadgetCiphertext: len(cts) should be <= 2" and change
// nothing; levels outside the rings stop the program.
Error AddPolyTimesGadgetVectorToGadgetCiphertext(const ring::Poly& pt, std::span<GadgetCiphertext* const> cts,
                                                 const ringqp::Ring& ringQP, ring::Poly& buff);
Error AddPolyTimesGadgetVectorToGadgetCiphertext(const ring::Poly& pt, std::initializer_list<GadgetCiphertext*> cts,
                                                 const ringqp::Ring& ringQP, ring::Poly& buff);

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::GadgetCiphertext> {
  static constexpr std::string_view value = "rlwe.GadgetCiphertext";
};
}  // namespace lattice
