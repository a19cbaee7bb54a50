// Helpers shared by the JSON readers of this package: a parse that reports malformed
// text as an error value, and member lookup that ignores letter case and unknown keys.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lattice/utils/errors.h"

namespace lattice::rlwe::jsonfields {

// ASCII case-insensitive equality of two keys.
bool EqualFold(std::string_view a, std::string_view b);

// Parses data as one JSON text; malformed text gives an error value, never an exception.
Error Parse(std::span<const uint8_t> data, nlohmann::ordered_json& out);

// The kind of a JSON value as the type errors name it: "object", "array", "string",
// "number", "bool" or "null".
std::string KindName(const nlohmann::ordered_json& v);

// The error of a JSON value of the wrong kind for a field.
Error TypeError(const nlohmann::ordered_json& v, std::string_view field, std::string_view want);

// Calls f(i, value) for every member of obj whose key matches names[i] without regard to
// letter case, in input order (so a later duplicate overrides an earlier one); members
// whose key matches no name are skipped. Stops at, and returns, the first error of f.
template <typename F>
Error ForEachField(const nlohmann::ordered_json& obj, std::initializer_list<std::string_view> names, F&& f) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    size_t i = 0;
    for (std::string_view name : names) {
      if (EqualFold(it.key(), name)) {
        if (Error err = f(i, it.value())) return err;
        break;
      }
      ++i;
    }
  }
  return Error();
}

// Reads a JSON string member into out; null leaves out unchanged.
Error ReadString(const nlohmann::ordered_json& v, std::string_view field, std::string& out);

}  // namespace lattice::rlwe::jsonfields
