/*
 * Converts a ParametersLiteral to and from compact JSON. Writing builds the text by hand, skips
 * fields that are zero, empty or absent, and splices in each distribution's own JSON bytes.
 * Reading parses into an ordered_json tree and hands each recognised key to a typed reader that
 * refuses out-of-range numbers. The values go into a fresh literal, with the distribution maps
 * held as raw JSON until the field loop ends. The receiver is overwritten only after every field
 * and both distributions have been read.
 */
#include "lattice/core/rlwe/parameters_literal.h"

#include <climits>
#include <string>

#include "lattice/core/rlwe/json_fields.h"

namespace lattice::rlwe {

namespace {

using json = nlohmann::ordered_json;

// Gives a JSON array with no spaces, e.g. {40, 41} gives "[40,41]"; the callers never pass an
// empty vector, which would give "[]".
template <typename T>
std::string joinNumbers(const std::vector<T>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(v[i]);
  }
  return s + "]";
}

// A null leaves out as it was, so the literal's default stays. JSON integers arrive either
// unsigned or signed, so both kinds are checked; a float such as 10.5 or a string is neither and
// gets the type error.
Error readInt(const json& v, std::string_view field, int& out) {
  if (v.is_null()) return Error();
  if (v.is_number_unsigned()) {
    // Refused rather than cast, which would wrap a value above INT_MAX to a negative int.
    if (v.get<uint64_t>() > static_cast<uint64_t>(INT_MAX)) return jsonfields::TypeError(v, field, "int");
    out = static_cast<int>(v.get<uint64_t>());
    return Error();
  }
  if (v.is_number_integer()) {
    int64_t x = v.get<int64_t>();
    if (x < INT_MIN || x > INT_MAX) return jsonfields::TypeError(v, field, "int");
    out = static_cast<int>(x);
    return Error();
  }
  return jsonfields::TypeError(v, field, "int");
}

// A non-negative integer is accepted whether the parser holds it as unsigned or signed; a negative
// one such as -1 falls through to the type error.
Error readUint64(const json& v, std::string_view field, uint64_t& out) {
  if (v.is_null()) return Error();
  if (v.is_number_unsigned()) {
    out = v.get<uint64_t>();
    return Error();
  }
  if (v.is_number_integer() && v.get<int64_t>() >= 0) {
    out = static_cast<uint64_t>(v.get<int64_t>());
    return Error();
  }
  return jsonfields::TypeError(v, field, "uint64");
}

// A JSON array into a given sequence; null makes it absent.
template <typename T, typename ReadOne>
Error readArray(const json& v, std::string_view field, std::optional<std::vector<T>>& out, ReadOne readOne) {
  // Null makes the sequence absent, which differs from [], a present empty sequence that counts as
  // given.
  if (v.is_null()) {
    out.reset();
    return Error();
  }
  if (!v.is_array()) return jsonfields::TypeError(v, field, "array");
  // The vector is sized up front so each readOne writes its own slot; on the first bad element the
  // partial vector is dropped and out is not touched.
  std::vector<T> seq(v.size(), T{});
  for (size_t i = 0; i < v.size(); ++i) {
    if (Error err = readOne(v[i], field, seq[i])) return err;
  }
  out = std::move(seq);
  return Error();
}

}  // namespace

// A distribution that fails to write aborts the whole result, so no partial JSON is ever returned.
Result<std::vector<uint8_t>> ParametersLiteral::MarshalJSON() const {
  // Built by hand so that the distribution texts are embedded exactly as their writer
  // gives them.
  std::string s = "{\"LogN\":" + std::to_string(LogN);
  if (LogNthRoot != 0) s += ",\"LogNthRoot\":" + std::to_string(LogNthRoot);
  if (Q && !Q->empty()) s += ",\"Q\":" + joinNumbers(*Q);
  if (P && !P->empty()) s += ",\"P\":" + joinNumbers(*P);
  if (LogQ && !LogQ->empty()) s += ",\"LogQ\":" + joinNumbers(*LogQ);
  if (LogP && !LogP->empty()) s += ",\"LogP\":" + joinNumbers(*LogP);
  if (Xe) {
    auto xe = Xe->MarshalJSON();
    if (!xe) return Unexpected(xe.error());
    s += ",\"Xe\":";
    s.append(xe->begin(), xe->end());
  }
  if (Xs) {
    auto xs = Xs->MarshalJSON();
    if (!xs) return Unexpected(xs.error());
    s += ",\"Xs\":";
    s.append(xs->begin(), xs->end());
  }
  // Written only for a non-Standard ring, so a missing key reads back as the default Standard.
  if (RingType.value != ring::Standard.value) s += ",\"RingType\":" + RingType.ToJSON().dump();
  s += ",\"DefaultScale\":" + DefaultScale.ToJSON().dump();
  if (NTTFlag) s += ",\"NTTFlag\":true";
  s += "}";
  return std::vector<uint8_t>(s.begin(), s.end());
}

Error ParametersLiteral::UnmarshalJSON(std::span<const uint8_t> data) {
  json j;
  if (Error err = jsonfields::Parse(data, j)) return err;
  // A top-level null is accepted and changes nothing.
  if (j.is_null()) return Error();
  if (!j.is_object()) return jsonfields::TypeError(j, "ParametersLiteral", "object");

  // Starts from defaults, not from the receiver, so keys absent from the input reset those fields
  // to their defaults.
  ParametersLiteral pl;
  json xs, xe;  // null unless present and not null
  // The callback gets the index of the matched key in this list, so the switch cases must follow
  // the list order.
  Error err = jsonfields::ForEachField(
      j, {"LogN", "Q", "P", "LogQ", "LogP", "Xe", "Xs", "RingType", "DefaultScale", "NTTFlag"},
      [&](size_t i, const json& v) -> Error {
        switch (i) {
          case 0:
            return readInt(v, "ParametersLiteral.LogN", pl.LogN);
          case 1:
            return readArray(v, "ParametersLiteral.Q", pl.Q, readUint64);
          case 2:
            return readArray(v, "ParametersLiteral.P", pl.P, readUint64);
          case 3:
            return readArray(v, "ParametersLiteral.LogQ", pl.LogQ, readInt);
          case 4:
            return readArray(v, "ParametersLiteral.LogP", pl.LogP, readInt);
          case 5:
          // Only the kind is checked here; the map is turned into distribution parameters after
          // the loop.
          case 6: {
            if (!v.is_null() && !v.is_object()) {
              return jsonfields::TypeError(v, i == 5 ? "ParametersLiteral.Xe" : "ParametersLiteral.Xs", "object");
            }
            (i == 5 ? xe : xs) = v;
            return Error();
          }
          case 7:
            if (v.is_null()) return Error();
            return pl.RingType.FromJSON(v);
          case 8:
            // Unlike the other fields, a null is passed on to the scale reader rather than
            // skipped.
            return pl.DefaultScale.FromJSON(v);
          // Index 9, NTTFlag.
          default:
            if (v.is_null()) return Error();
            if (!v.is_boolean()) return jsonfields::TypeError(v, "ParametersLiteral.NTTFlag", "bool");
            pl.NTTFlag = v.get<bool>();
            return Error();
        }
      });
  if (err) return err;

  // Xs is built before Xe, so when both maps are bad the Xs error is the one returned.
  if (!xs.is_null()) {
    auto d = ring::ParametersFromMap(xs);
    if (!d) return d.error();
    pl.Xs = *d;
  }
  if (!xe.is_null()) {
    auto d = ring::ParametersFromMap(xe);
    if (!d) return d.error();
    pl.Xe = *d;
  }
  *this = std::move(pl);
  return Error();
}

}  // namespace lattice::rlwe
