// SecretKey: the secret s as one pair polynomial, Q part at the parameters' maximum Q
// level and P part at the maximum P level (no rows without P), in NTT and Montgomery
// form once key generation has filled it. Immutable once generated or read; any number
// of threads may read it. Byte form: the pair polynomial alone.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "lattice/core/rlwe/encryption_key.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/ring/ringqp/poly.h"
#include "lattice/utils/buffer/reader.h"
#include "lattice/utils/buffer/writer.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/structs/serializable.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

class SecretKey final : public EncryptionKey {
 public:
  ringqp::Poly Value;

  // Row counts of the Q and P parts minus one.
  int LevelQ() const { return Value.Q.Level(); }
  int LevelP() const { return Value.P.Level(); }

  SecretKey CopyNew() const;
  // Same row counts and coefficients.
  bool Equal(const SecretKey& other) const { return Value.Equal(other.Value); }

  int64_t BinarySize() const { return Value.BinarySize(); }
  IOResult WriteTo(buffer::Writer& w) const { return Value.WriteTo(w); }
  IOResult WriteTo(std::ostream& os) const { return structs::WriteToStream(*this, os); }
  // Reads into a temporary, taken over only when complete and of one shape (every row
  // of both parts of the same length); on error the key is left as it was.
  IOResult ReadFrom(buffer::Reader& r);
  IOResult ReadFrom(std::istream& is) { return structs::ReadFromStream(*this, is); }
  Result<std::vector<uint8_t>> MarshalBinary() const { return structs::MarshalBinaryOf(*this); }
  Error UnmarshalBinary(std::span<const uint8_t> data) { return structs::UnmarshalBinaryInto(*this, data); }

 private:
  void isEncryptionKey() const override {}
};

// A zero pair polynomial at the maximum Q and P levels.
SecretKey NewSecretKey(const ParameterProvider& params);

// The entry check of every key generator given a secret key: one without rows (a
// default or moved-from key) holds no secret and stops the program with "cannot <op>:
// the <which> has no rows (a default or moved-from SecretKey)".
void checkKeyRows(const char* op, const char* which, const SecretKey& sk);

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::SecretKey> {
  static constexpr std::string_view value = "rlwe.SecretKey";
};
}  // namespace lattice
