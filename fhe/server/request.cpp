/*
 * Decodes the JSON bodies of the two requests into plain records and converts bytes to and from
 * standard base64. decodeRecord parses the text once and hands each matching member to a Field.
 * The Field's setter runs a converter (asUint64, asInt64, asString or asBytes) and writes the
 * result into a member of a record the caller owns, and the first converter error ends decoding.
 * Converter messages name the JSON kind and the key, while failures of the JSON reader pass on the
 * library's own text.
 */
#include "fhe/server/request.h"

#include <strings.h>

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

namespace fhe::server {

using lattice::Errorf;
using lattice::Result;
using lattice::Unexpected;
using Json = nlohmann::ordered_json;

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Names the kind of a JSON value for error messages. A float gets its own wording, since what it
// lacks is being an integer.
const char* kindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_float: return "number (not an integer)";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "number";
    default: return "value";
  }
}

lattice::Error wrongType(const Json& v, const char* key, const char* want) {
  return Errorf("cannot decode %s into \"%s\" (%s)", kindName(v), key, want);
}

Result<uint64_t> asUint64(const Json& v, const char* key) {
  // A non-negative integer may be stored as either an unsigned or a signed JSON number, so both
  // are taken. A negative one, such as -1, is refused with its value.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  if (v.is_number_integer()) {
    return Unexpected(Errorf("cannot decode number %lld into \"%s\" (unsigned 64-bit integer)",
                             static_cast<long long>(v.get<int64_t>()), key));
  }
  return Unexpected(wrongType(v, key, "unsigned 64-bit integer"));
}

Result<int64_t> asInt64(const Json& v, const char* key) {
  // Values up to 9223372036854775807 that the reader stored as unsigned still fit.
  // 9223372036854775808 is refused with its value.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(v.get<uint64_t>());
    }
    return Unexpected(Errorf("cannot decode number %llu into \"%s\" (signed 64-bit integer)",
                             static_cast<unsigned long long>(v.get<uint64_t>()), key));
  }
  return Unexpected(wrongType(v, key, "signed 64-bit integer"));
}

Result<std::string> asString(const Json& v, const char* key) {
  if (v.is_string()) return v.get<std::string>();
  return Unexpected(wrongType(v, key, "string"));
}

Result<std::vector<uint8_t>> asBytes(const Json& v, const char* key) {
  if (!v.is_string()) return Unexpected(wrongType(v, key, "base64 string"));
  auto bytes = DecodeBase64(v.get_ref<const std::string&>());
  // The decoder's position message gets the quoted key in front of it, so the answer says which
  // field was bad.
  if (!bytes) return Unexpected(bytes.error().Wrapf("\"%s\": %w", key));
  return bytes;
}

// One known key of a record and where its value goes.
struct Field {
  const char* key;
  std::function<lattice::Error(const Json&)> set;
};

template <typename T, typename Conv>
Field field(const char* key, T& target, Conv conv) {
  // The setter keeps a reference to target, so the record must outlive the Field list. Both decode
  // functions keep the record and the list in one scope.
  return Field{key, [key, &target, conv](const Json& v) -> lattice::Error {
                 auto r = conv(v, key);
                 if (!r) return r.error();
                 target = std::move(*r);
                 return {};
               }};
}

// Parses body as one JSON object and hands each member whose key matches a field (in
// any letter case) to it, in the order of the text.
lattice::Error decodeRecord(std::string_view body, const char* record, const std::vector<Field>& fields) {
  Json doc;
  // Every failure of the reader is the body's fault: a syntax error (parse_error), a
  // number beyond a double (out_of_range), or any other kind the library may raise.
  try {
    doc = Json::parse(body.begin(), body.end());
  } catch (const Json::exception& e) {
    return lattice::Error(e.what());
  }
  // A body of just null is not an error and leaves every field at zero.
  if (doc.is_null()) return {};
  if (!doc.is_object()) return Errorf("cannot decode %s into %s", kindName(doc), record);
  // Members are visited in text order, so when two keys match the same field, such as "value" and
  // "Value", the later value overwrites the earlier.
  for (const auto& [key, value] : doc.items()) {
    // A null member is skipped, which leaves its field at zero.
    if (value.is_null()) continue;
    for (const auto& f : fields) {
      // Comparing lengths first keeps a key with an embedded NUL, where strcasecmp would stop,
      // from matching a shorter field name.
      if (key.size() == std::strlen(f.key) && strcasecmp(key.c_str(), f.key) == 0) {
        if (auto err = f.set(value)) return err;
        break;
      }
    }
  }
  return {};
}

}  // namespace

std::string EncodeBase64(const std::vector<uint8_t>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each 3 bytes make 24 bits, cut into four 6-bit indices into kAlphabet.
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two leftover bytes are filled with zero bits and padded with '='. The byte 0x66 gives
  // indices 25 and 32, so it encodes as "Zg==".
  if (size_t rest = bytes.size() - i) {
    uint32_t v = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
  // Maps each byte to its 6-bit value, or to -1 for characters outside the alphabet.
  static const std::array<int8_t, 256> value = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int n = 0;     // characters in acc
  int pad = 0;   // '=' seen
  // pos counts the characters consumed, not the line breaks, and is the offset every error
  // reports.
  size_t pos = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding completes a group of 2 or 3 characters and ends the text.
      if (n < 2 || pad + n >= 4) return Unexpected(Errorf("illegal base64 data at input byte %zu", pos));
      ++pad;
      ++pos;
      if (n + pad == 4) {
        // Shifts the 12 or 18 bits read up into a full 24-bit group. "Zg==" gives 1632 << 12 =
        // 0x660000, whose top byte 0x66 is the one byte out; three characters give two bytes.
        acc <<= 6 * pad;
        out.push_back(static_cast<uint8_t>(acc >> 16));
        if (n == 3) out.push_back(static_cast<uint8_t>(acc >> 8));
        n = 0;
        // Only line breaks may follow the padding, so "Zg==Zg==" fails at 4.
        for (size_t j = i + 1; j < text.size(); ++j) {
          if (text[j] != '\r' && text[j] != '\n') {
            return Unexpected(Errorf("illegal base64 data at input byte %zu", pos));
          }
        }
        return out;
      }
      continue;
    }
    int8_t v = value[static_cast<uint8_t>(c)];
    // A character after partial padding, such as the 'v' in "Zm=v", is refused at its own
    // position.
    if (v < 0 || pad > 0) return Unexpected(Errorf("illegal base64 data at input byte %zu", pos));
    acc = acc << 6 | static_cast<uint32_t>(v);
    ++pos;
    if (++n == 4) {
      out.push_back(static_cast<uint8_t>(acc >> 16));
      out.push_back(static_cast<uint8_t>(acc >> 8));
      out.push_back(static_cast<uint8_t>(acc));
      acc = 0;
      n = 0;
    }
  }
  // Text that ends in the middle of a group, with or without some padding, is refused at its end:
  // "Zm9" at 3 and "Zg=" at 3.
  if (n != 0 || pad != 0) return Unexpected(Errorf("illegal base64 data at input byte %zu", pos));
  return out;
}

Result<EncryptRequest> DecodeEncryptRequest(std::string_view body) {
  EncryptRequest r;
  // The setters write straight into the members of r, which stay at zero for absent keys.
  std::vector<Field> fields{field("value", r.Value, asUint64), field("bitWidth", r.BitWidth, asInt64)};
  if (auto err = decodeRecord(body, "EncryptRequest", fields)) return Unexpected(err);
  return r;
}

Result<EvaluateRequest> DecodeEvaluateRequest(std::string_view body) {
  EvaluateRequest r;
  std::vector<Field> fields{field("op", r.Operation, asString), field("left", r.Left, asBytes),
                            field("right", r.Right, asBytes), field("bitWidth", r.BitWidth, asInt64)};
  if (auto err = decodeRecord(body, "EvaluateRequest", fields)) return Unexpected(err);
  return r;
}

}  // namespace fhe::server
