/*
 * Converts a ring kind between its integer value, its display name and a JSON string. Writing goes
 * through String, so any value other than 0 or 1 is written as "Invalid". Reading accepts only the
 * two exact names and leaves value unchanged on any error.
 */
#include "lattice/ring/ring_type.h"

namespace lattice::ring {

std::string Type::String() const {
  switch (value) {
    case 0:
      return "Standard";
    case 1:
      return "ConjugateInvariant";
    default:
      return "Invalid";
  }
}

nlohmann::ordered_json Type::ToJSON() const { return String(); }

std::vector<uint8_t> Type::MarshalJSON() const {
  std::string s = ToJSON().dump();
  return std::vector<uint8_t>(s.begin(), s.end());
}

Error Type::FromJSON(const nlohmann::ordered_json& j) {
  if (!j.is_string()) {
    // A JSON number is refused here: 1 gives this error rather than ConjugateInvariant.
    return Errorf("json: cannot unmarshal %s into value of type string", j.type_name());
  }
  const std::string& s = j.get_ref<const std::string&>();
  if (s == "Standard") {
    value = 0;
  } else if (s == "ConjugateInvariant") {
    value = 1;
  } else {
    return Errorf("invalid ring type: %s", s.c_str());
  }
  return Error();
}

Error Type::UnmarshalJSON(std::span<const uint8_t> data) {
  nlohmann::ordered_json j;
  try {
    // Malformed bytes throw from the parser; the message becomes the returned Error.
    j = nlohmann::ordered_json::parse(data.begin(), data.end());
  } catch (const nlohmann::ordered_json::exception& e) {
    return Error(e.what());
  }
  return FromJSON(j);
}

}  // namespace lattice::ring
