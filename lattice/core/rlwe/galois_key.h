// GaloisKey: the evaluation key that serves the automorphism X -> X^GaloisElement. It
// switches from s to the image of s under the inverse automorphism, so that an evaluator
// key-switches first and applies the automorphism after. NthRoot is the order of the
// root of unity of the ring Q (2N for the standard ring).
//
// Every operation not redefined here is the EvaluationKey's; Equal compares the gadget
// ciphertexts only (not the Galois element, the root order or the seed).
//
// Byte form: GaloisElement and NthRoot as u64, then the EvaluationKey form.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "lattice/core/rlwe/evaluation_key.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/utils/buffer/reader.h"
#include "lattice/utils/buffer/writer.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/structs/serializable.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

class GaloisKey : public EvaluationKey {
 public:
  uint64_t GaloisElement = 0;
  uint64_t NthRoot = 0;

  GaloisKey CopyNew() const;

  // 16 plus the evaluation key's size.
  int64_t BinarySize() const { return 16 + EvaluationKey::BinarySize(); }
  IOResult WriteTo(buffer::Writer& w) const;
  IOResult WriteTo(std::ostream& os) const { return structs::WriteToStream(*this, os); }
  // Reads into a temporary taken over only when the whole form was read and is well
  // formed; on error the key is left as it was.
  IOResult ReadFrom(buffer::Reader& r);
  IOResult ReadFrom(std::istream& is) { return structs::ReadFromStream(*this, is); }
  Result<std::vector<uint8_t>> MarshalBinary() const { return structs::MarshalBinaryOf(*this); }
  Error UnmarshalBinary(std::span<const uint8_t> data) { return structs::UnmarshalBinaryInto(*this, data); }
};

// GaloisElement 0, NthRoot that of the first Q modulus, and an evaluation key made as by
// newEvaluationKey.
GaloisKey newGaloisKey(const ParameterProvider& params, int levelQ, int levelP, int BaseTwoDecomposition,
                       bool compressed);

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::GaloisKey> {
  static constexpr std::string_view value = "rlwe.GaloisKey";
};
}  // namespace lattice
