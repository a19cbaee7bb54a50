// FheUintType: the type code of an encrypted unsigned integer. Codes outside the nine
// named ones are kept as they are (a reader accepts any byte) and have no bits.
#pragma once

#include <cstdint>
#include <string_view>

#include "lattice/utils/type_name.h"

namespace fhe {

enum class FheUintType : uint8_t {
  FheBool = 0,
  FheUint4 = 1,
  FheUint8 = 2,
  FheUint16 = 3,
  FheUint32 = 4,
  FheUint64 = 5,
  FheUint128 = 6,
  FheUint160 = 7,
  FheUint256 = 8,
};

inline constexpr FheUintType FheBool = FheUintType::FheBool;
inline constexpr FheUintType FheUint4 = FheUintType::FheUint4;
inline constexpr FheUintType FheUint8 = FheUintType::FheUint8;
inline constexpr FheUintType FheUint16 = FheUintType::FheUint16;
inline constexpr FheUintType FheUint32 = FheUintType::FheUint32;
inline constexpr FheUintType FheUint64 = FheUintType::FheUint64;
inline constexpr FheUintType FheUint128 = FheUintType::FheUint128;
inline constexpr FheUintType FheUint160 = FheUintType::FheUint160;
inline constexpr FheUintType FheUint256 = FheUintType::FheUint256;

// Width in bits: 1, 4, 8, ..., 256 for the named codes, 0 for any other.
constexpr int NumBits(FheUintType t) {
  constexpr int widths[] = {1, 4, 8, 16, 32, 64, 128, 160, 256};
  auto code = static_cast<uint8_t>(t);
  return code < 9 ? widths[code] : 0;
}

// "ebool", "euint4", ..., "euint256"; "unknown" for any other code.
constexpr std::string_view String(FheUintType t) {
  constexpr std::string_view names[] = {"ebool",  "euint4",   "euint8",   "euint16", "euint32",
                                        "euint64", "euint128", "euint160", "euint256"};
  auto code = static_cast<uint8_t>(t);
  return code < 9 ? names[code] : "unknown";
}

}  // namespace fhe

namespace lattice {
template <>
struct TypeNameOf<fhe::FheUintType> {
  static constexpr std::string_view value = "fhe.FheUintType";
};
}  // namespace lattice
