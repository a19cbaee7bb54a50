/*
 * Implements the JSON helpers: ASCII case folding for key matching, a parse that turns library
 * exceptions into error values under a round-to-nearest floating-point scope, and the kind names
 * and messages used when a value has the wrong type.
 */
#include "lattice/core/rlwe/json_fields.h"

#include <exception>

#include "lattice/utils/fp_env.h"

namespace lattice::rlwe::jsonfields {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // Only ASCII letters are folded. Bytes of 128 and above, such as UTF-8 sequences, must match
    // exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Error Parse(std::span<const uint8_t> data, nlohmann::ordered_json& out) {
  // The numbers read as round to nearest reads them, whatever the caller's mode.
  const fpenv::TextScope text;
  try {
    out = nlohmann::ordered_json::parse(data.begin(), data.end());
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  return Error();
}

std::string KindName(const nlohmann::ordered_json& v) {
  if (v.is_object()) return "object";
  if (v.is_array()) return "array";
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  // Any kind not tested above, including the library's binary and discarded values, is named
  // "null".
  return "null";
}

Error TypeError(const nlohmann::ordered_json& v, std::string_view field, std::string_view want) {
  return Errorf("json: cannot unmarshal %s into field %.*s of type %.*s", KindName(v).c_str(),
                static_cast<int>(field.size()), field.data(), static_cast<int>(want.size()), want.data());
}

Error ReadString(const nlohmann::ordered_json& v, std::string_view field, std::string& out) {
  // A JSON null counts as an absent member, so out keeps its earlier value.
  if (v.is_null()) return Error();
  if (!v.is_string()) return TypeError(v, field, "string");
  out = v.get<std::string>();
  return Error();
}

}  // namespace lattice::rlwe::jsonfields
