// The element contracts of the generic containers, as compile-time concepts: a
// container operation that needs a contract its element type lacks does not compile,
// so no contract failure can happen at run time.
//
// An object element kind offers, as needed by the operations used:
//   int64_t BinarySize() const;                 // exact size of its byte form
//   T CopyNew() const;                          // a deep copy, returned by value
//   bool Equal(const T& other) const;
//   IOResult WriteTo(buffer::Writer& w) const;  // its byte form
//   IOResult ReadFrom(buffer::Reader& r);       // reads into itself, reusing storage
// and a lattice::TypeNameOf specialization giving its package-qualified name
// ("ring.Poly"), which error texts print. Integer and floating kinds (buffer::Word)
// need none of these: they travel as words.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "lattice/utils/buffer/reader.h"
#include "lattice/utils/buffer/writer.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace lattice::structs {

template <typename T>
concept BinarySizer = requires(const T& t) {
  { t.BinarySize() } -> std::convertible_to<int64_t>;
};

template <typename T>
concept CopyNewer = requires(const T& t) {
  { t.CopyNew() } -> std::convertible_to<T>;
};

template <typename T>
concept Equatable = requires(const T& a, const T& b) {
  { a.Equal(b) } -> std::convertible_to<bool>;
};

// The writer contract.
template <typename T>
concept WriterTo = requires(const T& t, buffer::Writer& w) {
  { t.WriteTo(w) } -> std::same_as<IOResult>;
};

// The reader contract.
template <typename T>
concept ReaderFrom = requires(T& t, buffer::Reader& r) {
  { t.ReadFrom(r) } -> std::same_as<IOResult>;
};

namespace detail {

// The %T text of T as a std::string, for the printf-style error formats.
template <typename T>
std::string typeName() {
  return std::string(TypeName<T>());
}

// Compile-time concatenation of names, for the names of container types.
template <const std::string_view&... Names>
struct JoinNames {
  static constexpr auto storage = [] {
    std::array<char, (Names.size() + ... + 0) + 1> out{};
    size_t i = 0;
    for (std::string_view p : {Names...})
      for (char c : p) out[i++] = c;
    return out;
  }();
  static constexpr std::string_view value{storage.data(), storage.size() - 1};
};

}  // namespace detail
}  // namespace lattice::structs
