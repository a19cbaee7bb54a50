// PublicKey: (b, a) = (-a*s + e, a) over Q and P at the maximum levels, in NTT and
// Montgomery form. Immutable once generated or read; any number of threads may read it.
// Byte form: its VectorQP (count 2).
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "lattice/core/rlwe/encryption_key.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/core/rlwe/vector_qp.h"
#include "lattice/utils/buffer/reader.h"
#include "lattice/utils/buffer/writer.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/structs/serializable.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

class PublicKey final : public EncryptionKey {
 public:
  VectorQP Value;

  // Levels of the first polynomial (-1 for an empty key).
  int LevelQ() const { return Value.LevelQ(); }
  int LevelP() const { return Value.LevelP(); }

  PublicKey CopyNew() const;
  bool Equal(const PublicKey& other) const { return Value.Equal(other.Value); }

  int64_t BinarySize() const { return Value.BinarySize(); }
  IOResult WriteTo(buffer::Writer& w) const { return Value.WriteTo(w); }
  IOResult WriteTo(std::ostream& os) const { return structs::WriteToStream(*this, os); }
  // Reads into a temporary, taken over only when complete, of two polynomials of one
  // shape; on error the key is left as it was.
  IOResult ReadFrom(buffer::Reader& r);
  IOResult ReadFrom(std::istream& is) { return structs::ReadFromStream(*this, is); }
  Result<std::vector<uint8_t>> MarshalBinary() const { return structs::MarshalBinaryOf(*this); }
  Error UnmarshalBinary(std::span<const uint8_t> data) { return structs::UnmarshalBinaryInto(*this, data); }

 private:
  void isEncryptionKey() const override {}
};

// NewVectorQP (params, 2, maximum Q level, maximum P level).
PublicKey NewPublicKey(const ParameterProvider& params);

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::PublicKey> {
  static constexpr std::string_view value = "rlwe.PublicKey";
};
}  // namespace lattice
