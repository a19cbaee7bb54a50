// EvaluationKeySet: how evaluators fetch their relinearization and Galois keys.
// MemEvaluationKeySet: the in-memory set; it holds shared references to the keys (never
// copies), files Galois keys by Galois element and changes none of them. A set and its
// keys are immutable once made or read and may be read by any number of threads.
//
// Byte form: a flag byte (1 and the RelinearizationKey form, or 0 alone), then a flag
// byte (1 and the map form, or 0 alone): a u32 entry count, then per entry in ascending
// key order the u64 Galois element and the GaloisKey form. An absent map and a present
// empty one are distinct.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "lattice/core/rlwe/evaluation_key.h"
#include "lattice/core/rlwe/galois_key.h"
#include "lattice/utils/buffer/reader.h"
#include "lattice/utils/buffer/writer.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/structs/serializable.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

class EvaluationKeySet {
 public:
  virtual ~EvaluationKeySet() = default;
  // The key filed under galEl, or "GaloisKey[%d] is nil".
  virtual Result<std::shared_ptr<const GaloisKey>> GetGaloisKey(uint64_t galEl) const = 0;
  // The Galois elements under which keys are filed, in no particular order.
  virtual std::vector<uint64_t> GetGaloisKeysList() const = 0;
  // The relinearization key, or "RelinearizationKey is nil".
  virtual Result<std::shared_ptr<const RelinearizationKey>> GetRelinearizationKey() const = 0;
};

class MemEvaluationKeySet final : public EvaluationKeySet {
 public:
  using GaloisKeyMap = std::map<uint64_t, std::shared_ptr<GaloisKey>>;

  std::shared_ptr<rlwe::RelinearizationKey> RelinearizationKey;
  std::optional<GaloisKeyMap> GaloisKeys;

  Result<std::shared_ptr<const GaloisKey>> GetGaloisKey(uint64_t galEl) const override;
  std::vector<uint64_t> GetGaloisKeysList() const override;
  Result<std::shared_ptr<const rlwe::RelinearizationKey>> GetRelinearizationKey() const override;

  // 1 (+ the relinearization key) + 1 (+ 4 + per entry 8 + the Galois key).
  int64_t BinarySize() const;
  IOResult WriteTo(buffer::Writer& w) const;
  IOResult WriteTo(std::ostream& os) const { return structs::WriteToStream(*this, os); }
  // A flag of 1 means present, any other value absent. Present parts are read into new
  // key objects; the map read is merged into a copy of the set's map (entries of the
  // input replace those with the same element). Nothing is stored until the whole form
  // was read: on error the set is left as it was. An absent part leaves what the set held.
  IOResult ReadFrom(buffer::Reader& r);
  IOResult ReadFrom(std::istream& is) { return structs::ReadFromStream(*this, is); }
  Result<std::vector<uint8_t>> MarshalBinary() const { return structs::MarshalBinaryOf(*this); }
  Error UnmarshalBinary(std::span<const uint8_t> data) { return structs::UnmarshalBinaryInto(*this, data); }
};

// A set over relinKey (may be null) and a present map holding every Galois key under its
// GaloisElement; a later key with the same element replaces an earlier one.
MemEvaluationKeySet NewMemEvaluationKeySet(std::shared_ptr<RelinearizationKey> relinKey,
                                           std::span<const std::shared_ptr<GaloisKey>> galoisKeys = {});
MemEvaluationKeySet NewMemEvaluationKeySet(std::shared_ptr<RelinearizationKey> relinKey,
                                           std::initializer_list<std::shared_ptr<GaloisKey>> galoisKeys);

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::MemEvaluationKeySet> {
  static constexpr std::string_view value = "rlwe.MemEvaluationKeySet";
};
}  // namespace lattice
