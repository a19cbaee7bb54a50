// What the fuzz targets share: the gate parameters every program uses, made once, and
// the check that ends a run when a value read back differs from what was written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

#include "fhe/parameters.h"

namespace fhe::fuzz {

inline const Parameters& Params() {
  static const Parameters* p = new Parameters(NewParametersFromLiteral(PN10QP27).value());
  return *p;
}

inline std::span<const uint8_t> Input(const uint8_t* data, size_t size) { return {data, size}; }

// A broken round trip is a fault like a crash: the fuzzer keeps the input.
inline void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "round trip failed: %s\n", what);
    std::abort();
  }
}

// Reads a T from the input; what reads must write bytes that read back to a value that
// same(first, back) accepts. Returns the value read, if any.
template <class T, class Same>
std::optional<T> RoundTrip(const uint8_t* data, size_t size, Same same) {
  T value;
  if (value.UnmarshalBinary(Input(data, size))) return std::nullopt;
  auto bytes = value.MarshalBinary();
  Require(bytes.has_value(), "write");
  T back;
  Require(!back.UnmarshalBinary(*bytes) && same(value, back), "read back");
  return value;
}

}  // namespace fhe::fuzz
