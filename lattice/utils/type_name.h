// TypeName<T>: the package-qualified type name that error texts print for %T
// ("uint64", "ring.Poly"). Packages specialize it for their own types.
#pragma once

#include <cstdint>
#include <string_view>

namespace lattice {

// The primary template is only declared, so TypeName of a type with no specialization fails to
// compile instead of yielding a default text.
template <typename T>
struct TypeNameOf;

// Each name is the signedness and bit width of the fixed-width type; float and double are spelled
// float32 and float64.
template <> struct TypeNameOf<uint8_t> { static constexpr std::string_view value = "uint8"; };
template <> struct TypeNameOf<uint16_t> { static constexpr std::string_view value = "uint16"; };
template <> struct TypeNameOf<uint32_t> { static constexpr std::string_view value = "uint32"; };
template <> struct TypeNameOf<uint64_t> { static constexpr std::string_view value = "uint64"; };
template <> struct TypeNameOf<int8_t> { static constexpr std::string_view value = "int8"; };
template <> struct TypeNameOf<int16_t> { static constexpr std::string_view value = "int16"; };
template <> struct TypeNameOf<int32_t> { static constexpr std::string_view value = "int32"; };
template <> struct TypeNameOf<int64_t> { static constexpr std::string_view value = "int64"; };
template <> struct TypeNameOf<float> { static constexpr std::string_view value = "float32"; };
template <> struct TypeNameOf<double> { static constexpr std::string_view value = "float64"; };

// It is constexpr, so names, including those of containers built from these, can be compared in
// static_assert.
template <typename T>
constexpr std::string_view TypeName() {
  return TypeNameOf<T>::value;
}

}  // namespace lattice
