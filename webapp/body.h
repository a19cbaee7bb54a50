// Decoding of a JSON request body into named fields.
//
// The first JSON value of the body is read (anything after it is ignored). Keys match
// their field without regard to ASCII letter case; unknown keys are ignored; a later
// duplicate wins. A member whose value has the wrong type leaves its field as it was and
// the others are still filled; a body that is not well-formed JSON fills nothing. Decode
// reports the first problem it met, and callers are free to go on with what was filled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lattice/utils/errors.h"

namespace webapp {

class BodyFields {
 public:
  // A text member; null leaves the field as it was.
  BodyFields& Text(std::string key, std::string* out);
  // An integer member that fits 64 bits; null leaves the field as it was.
  BodyFields& Int(std::string key, int64_t* out);
  // An array of texts; null gives no value. An element of another type becomes "".
  BodyFields& Texts(std::string key, std::optional<std::vector<std::string>>* out);

  lattice::Error Decode(std::string_view body) const;

 private:
  enum class Kind { Text, Int, Texts };
  struct Field {
    std::string key;
    Kind kind;
    void* out;
  };
  std::vector<Field> fields_;
};

}  // namespace webapp
