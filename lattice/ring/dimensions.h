// Dimensions: a two-dimensional size, Rows by Cols. Element metadata holds the log2 of
// its slot layout in one (the number of slots is 2^(Rows + Cols)).
#pragma once

#include <string_view>

#include "lattice/utils/type_name.h"

namespace lattice::ring {

struct Dimensions {
  int Rows = 0;
  int Cols = 0;

  friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

}  // namespace lattice::ring

namespace lattice {
template <>
struct TypeNameOf<ring::Dimensions> {
  static constexpr std::string_view value = "ring.Dimensions";
};
}  // namespace lattice
