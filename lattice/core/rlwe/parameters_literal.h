// ParametersLiteral: the plain, public description from which RLWE parameters are built
// (NewParametersFromLiteral), and the JSON form of built parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lattice/core/rlwe/scale.h"
#include "lattice/ring/distribution.h"
#include "lattice/ring/ring_type.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

struct ParametersLiteral {
  int LogN = 0;
  // log2 of the root order for which moduli are generated; 0: the ring's own.
  int LogNthRoot = 0;
  // A sequence counts as given when present, even if empty.
  std::optional<std::vector<uint64_t>> Q;
  std::optional<std::vector<uint64_t>> P;
  // Bit sizes of moduli to generate instead of Q / P.
  std::optional<std::vector<int>> LogQ;
  std::optional<std::vector<int>> LogP;
  // Absent (null): DefaultXe / DefaultXs.
  std::shared_ptr<const ring::DistributionParameters> Xe;
  std::shared_ptr<const ring::DistributionParameters> Xs;
  ring::Type RingType = ring::Standard;
  // A zero value means 1.
  Scale DefaultScale;
  bool NTTFlag = false;

  // Compact JSON, keys in field order; LogN and DefaultScale always written, the others
  // only when non-zero, non-empty or present. Fails only when a distribution cannot be
  // written (a non-finite float).
  Result<std::vector<uint8_t>> MarshalJSON() const;
  // Reads "LogN", "Q", "P", "LogQ", "LogP", "Xe", "Xs", "RingType", "DefaultScale" and
  // "NTTFlag" (without regard to case; other keys, LogNthRoot included, are ignored).
  // On error the literal is left unchanged.
  Error UnmarshalJSON(std::span<const uint8_t> data);
};

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::ParametersLiteral> {
  static constexpr std::string_view value = "rlwe.ParametersLiteral";
};
}  // namespace lattice
