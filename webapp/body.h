// Decoding of a JSON request body into named fields.
//
// The first JSON value of the body is read (anything after it is ignored). Keys match
// their field without regard to ASCII letter case; unknown keys are ignored; a later
// duplicate wins. A member whose value has the wrong type leaves its field as it was and
// the others are still filled; a body that is not well-formed JSON fills nothing. Decode
// reports the first problem it met, and callers are free to go on with what was filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lattice/utils/errors.h"

namespace webapp {

class BodyFields {
 public:
  // A text member; null leaves the field as it was. maxBytes, when not 0, is its own
  // bound in place of the one of MaxText.
  BodyFields& Text(std::string key, std::string* out, size_t maxBytes = 0);
  // An integer member that fits 64 bits; null leaves the field as it was.
  BodyFields& Int(std::string key, int64_t* out);
  // An array of texts; null gives no value. An element of another type becomes "".
  BodyFields& Texts(std::string key, std::optional<std::vector<std::string>>* out);

  // Bounds every text of the Text and Texts fields to maxBytes, unless the field has a
  // bound of its own: a longer member fills nothing, and the first one met is described
  // in *refused as "<key> longer than <bound> bytes" (the key as the field names it).
  BodyFields& MaxText(size_t maxBytes, std::string* refused);

  lattice::Error Decode(std::string_view body) const;

 private:
  enum class Kind { Text, Int, Texts };
  struct Field {
    std::string key;
    Kind kind;
    void* out;
    size_t maxBytes;
  };
  std::vector<Field> fields_;
  size_t maxText_ = 0;
  std::string* refused_ = nullptr;
};

}  // namespace webapp
