/*
 * Fields are registered through chained calls that store a key, kind, untyped destination pointer
 * and byte bound. Decode then parses the body's first JSON value and walks its members in document
 * order. Each member is matched to a field, converted by that field's kind and written through the
 * pointer, while only the first error met is kept.
 */
#include "webapp/body.h"

#include <sstream>

#include <nlohmann/json.hpp>

namespace webapp {

using lattice::Error;
using lattice::Errorf;

BodyFields& BodyFields::Text(std::string key, std::string* out, size_t maxBytes) {
  fields_.push_back({std::move(key), Kind::Text, out, maxBytes});
  return *this;
}

BodyFields& BodyFields::Int(std::string key, int64_t* out) {
  fields_.push_back({std::move(key), Kind::Int, out, 0});
  return *this;
}

BodyFields& BodyFields::Texts(std::string key, std::optional<std::vector<std::string>>* out) {
  fields_.push_back({std::move(key), Kind::Texts, out, 0});
  return *this;
}

BodyFields& BodyFields::MaxText(size_t maxBytes, std::string* refused) {
  maxText_ = maxBytes;
  refused_ = refused;
  return *this;
}

namespace {

// Folds ASCII letters only; any other byte, including each byte of a multi-byte character, must
// match exactly.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Error BodyFields::Decode(std::string_view body) const {
  using Json = nlohmann::ordered_json;
  Json doc;
  try {
    // Reading from a stream takes the first value and leaves what follows it.
    std::istringstream in{std::string(body)};
    in >> doc;
  } catch (const Json::exception&) {
    return Errorf("json: malformed body");
  }
  // A body of just "null" fills nothing and is not an error.
  if (doc.is_null()) return Error();
  if (!doc.is_object()) return Errorf("json: cannot decode %s into an object", doc.type_name());

  // Holds the first error only; later problems never replace it, so the result names the earliest
  // member in document order.
  Error first;
  auto note = [&](const std::string& key, const char* want, const Json& v) {
    if (!first) first = Errorf("json: member %s: cannot decode %s into %s", key.c_str(), v.type_name(), want);
  };
  // Whether a text fits the field's bound; the first that does not is reported.
  auto fits = [&](const Field& f, const Json& v) {
    // With MaxText(4) and Text("big", &big, 8), "big" is bounded by 8 and every other text by 4; a
    // bound of 0 means no limit.
    size_t bound = f.maxBytes ? f.maxBytes : maxText_;
    if (bound == 0 || v.get_ref<const std::string&>().size() <= bound) return true;
    Error err = Errorf("%s longer than %zu bytes", f.key.c_str(), bound);
    // The field's key is used rather than the member's, so a body key "NAME" is reported as
    // "name".
    if (refused_ && refused_->empty()) *refused_ = err.Message();
    if (!first) first = err;
    return false;
  };
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const Field* match = nullptr;
    for (const auto& f : fields_) {
      // An exact match is sought before a folded one, so a field whose key matches exactly takes
      // precedence.
      if (f.key == it.key()) {
        match = &f;
        break;
      }
    }
    if (!match) {
      for (const auto& f : fields_) {
        if (equalFold(f.key, it.key())) {
          match = &f;
          break;
        }
      }
    }
    if (!match) continue;
    const Json& v = it.value();
    switch (match->kind) {
      case Kind::Text:
        if (v.is_string()) {
          if (fits(*match, v)) *static_cast<std::string*>(match->out) = v.get<std::string>();
        } else if (!v.is_null()) {
          note(it.key(), "string", v);
        }
        break;
      case Kind::Int:
        // Rejects 9223372036854775808, which the parser holds as unsigned, while
        // -9223372036854775808 passes; floats such as 1.5 fail is_number_integer.
        if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX)) {
          *static_cast<int64_t*>(match->out) = v.get<int64_t>();
        } else if (!v.is_null()) {
          note(it.key(), "int", v);
        }
        break;
      case Kind::Texts: {
        auto* out = static_cast<std::optional<std::vector<std::string>>*>(match->out);
        if (v.is_null()) {
          out->reset();
        } else if (v.is_array()) {
          bool all = true;
          // Every element is checked before anything is written, so one over-long element leaves
          // the whole field untouched; non-string elements skip the bound check.
          for (const auto& e : v) all = all && (!e.is_string() || fits(*match, e));
          if (!all) break;
          std::vector<std::string> items;
          items.reserve(v.size());
          for (const auto& e : v) {
            if (e.is_string()) items.push_back(e.get<std::string>());
            else {
              // A non-string element keeps its position as an empty string.
              items.emplace_back();
              if (!e.is_null()) note(it.key(), "string", e);
            }
          }
          *out = std::move(items);
        } else {
          note(it.key(), "[]string", v);
        }
        break;
      }
    }
  }
  return first;
}

}  // namespace webapp
