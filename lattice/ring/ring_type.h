// Type: the kind of a ring. Standard rings are Z_q[X]/(X^N + 1) with a 2N-th root of
// unity; conjugate-invariant rings hold N coefficients of a real polynomial of degree
// 2N invariant under X -> X^-1 and use a 4N-th root.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace lattice::ring {

// A signed integer naming the ring kind; values other than 0 and 1 are "Invalid".
struct Type {
  int64_t value = 0;

  constexpr Type() = default;
  constexpr Type(int64_t v) : value(v) {}  // NOLINT: the kind is an integer
  constexpr operator int64_t() const { return value; }

  // "Standard", "ConjugateInvariant", or "Invalid".
  std::string String() const;

  // The JSON string of String().
  std::vector<uint8_t> MarshalJSON() const;
  // Reads a JSON string: exactly "Standard" or "ConjugateInvariant" (letter case counts).
  Error UnmarshalJSON(std::span<const uint8_t> data);

  // The same on already parsed JSON values, for records that embed a Type.
  nlohmann::ordered_json ToJSON() const;
  Error FromJSON(const nlohmann::ordered_json& j);
};

inline constexpr Type Standard{0};
inline constexpr Type ConjugateInvariant{1};

}  // namespace lattice::ring

namespace lattice {
template <>
struct TypeNameOf<ring::Type> {
  static constexpr std::string_view value = "ring.Type";
};
}  // namespace lattice
