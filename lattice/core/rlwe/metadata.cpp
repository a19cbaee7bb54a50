/*
 * Encodes the three metadata records as compact JSON and decodes them back; nlohmann's
 * ordered_json keeps the keys in a fixed order. Each record's ToJSON builds the object,
 * MarshalJSON dumps it to bytes, and WriteTo sends those bytes in one call. ReadFrom reads exactly
 * BinarySize bytes and passes them to UnmarshalJSON, which parses them and calls FromJSON. Flags
 * and dimensions travel as four-character hex strings of their low 8 bits, read back through
 * hexconv. MetaData decodes both of its parts into a copy and stores the copy only when both
 * succeed.
 */
#include "lattice/core/rlwe/metadata.h"

#include <array>
#include <string>

#include "lattice/core/rlwe/json_fields.h"

namespace lattice::rlwe {

namespace {

using json = nlohmann::ordered_json;

// The value is masked to its low 8 bits before formatting, so the text is always exactly 4
// characters. For example, 300 gives "0x2c", and an int8 of -1 widened to uint64 gives "0xff".
std::string hexText(uint64_t v) { return Sprintf("0x%02x", static_cast<unsigned>(v & 0xff)); }

// true is written as "0x01" and false as "0x00".
std::string flagText(bool b) { return hexText(b ? 1 : 0); }

// Maps 0-9 to 0-9 and letters of either case to 10-35. Anything else gives 99, which is at least
// as large as every base hexconv uses, so the digit check rejects it.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// This is a compact dump with no added whitespace. The fixed lengths that BinarySize returns are
// the lengths of this form.
std::vector<uint8_t> toBytes(const json& j) {
  std::string s = j.dump();
  return std::vector<uint8_t>(s.begin(), s.end());
}

// If marshalling fails, the error is returned with n = 0 and nothing is written. Otherwise the
// Writer's own count and error are returned.
template <typename Record>
IOResult writeRecord(const Record& rec, buffer::Writer& w) {
  auto bytes = rec.MarshalJSON();
  if (!bytes) return IOResult{0, bytes.error()};
  return w.Write(*bytes);
}

template <typename Record>
IOResult writeRecord(const Record& rec, std::ostream& w) {
  auto bytes = rec.MarshalJSON();
  if (!bytes) return IOResult{0, bytes.error()};
  w.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  // ostream::write reports no count, so a failed or partial write is returned as 0 bytes with
  // "short write".
  if (!w) return IOResult{0, Error("short write")};
  return IOResult{static_cast<int64_t>(bytes->size()), Error()};
}

// Reads exactly size bytes, reading again on a source that delivers fewer at a time.
template <typename Record>
IOResult readRecord(Record& rec, buffer::Reader& r) {
  // The buffer is sized from the record itself, so it holds exactly one encoded record and no
  // bytes past it are taken from the source.
  std::vector<uint8_t> p(static_cast<size_t>(rec.BinarySize()));
  size_t got = 0;
  int idle = 0;
  while (got < p.size()) {
    IOResult res = r.Read(std::span<uint8_t>(p).subspan(got));
    got += static_cast<size_t>(res.n);
    // Bytes received before an error still count in n, and the record is left undecoded.
    if (res.err) return IOResult{static_cast<int64_t>(got), res.err};
    // A source that keeps returning nothing without an error would spin forever.
    idle = res.n == 0 ? idle + 1 : 0;
    // Any non-empty read resets the counter, so only 100 empty reads in a row end the loop.
    if (idle >= 100) return IOResult{static_cast<int64_t>(got), Error("multiple Read calls return no data or error")};
  }
  // A decoding error comes back with n equal to the full size.
  return IOResult{static_cast<int64_t>(got), rec.UnmarshalJSON(p)};
}

template <typename Record>
IOResult readRecord(Record& rec, std::istream& r) {
  std::vector<uint8_t> p(static_cast<size_t>(rec.BinarySize()));
  // This is a single read. Bytes after the record stay in the stream for the caller.
  r.read(reinterpret_cast<char*>(p.data()), static_cast<std::streamsize>(p.size()));
  auto got = static_cast<int64_t>(r.gcount());
  // A short stream returns the count actually read with ErrEOF, and no decoding is attempted.
  if (got < static_cast<int64_t>(p.size())) return IOResult{got, ErrEOF()};
  return IOResult{got, rec.UnmarshalJSON(p)};
}

template <typename Record>
Error unmarshalRecord(Record& rec, std::span<const uint8_t> p) {
  json j;
  // A parse failure returns before FromJSON runs, so the record is not touched.
  if (Error err = jsonfields::Parse(p, j)) return err;
  return rec.FromJSON(j);
}

Error checkObject(const json& j, const char* type) {
  // null passes here, so each FromJSON decides what null means. MetaData keeps itself unchanged,
  // while each part then meets empty texts, which hexconv rejects.
  if (j.is_null() || j.is_object()) return Error();
  return jsonfields::TypeError(j, type, "object");
}

}  // namespace

// Worked example: "0x1_0f" skips the prefix, then reads 1, the underscore, 0 and f, giving 0x10f =
// 271.
Result<uint64_t> hexconv(std::string_view s) {
  const Error fail("hexconv: unsuccessful SetString");
  size_t i = 0;
  // The sign is skipped and otherwise ignored: "-1" yields 1.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  int base = 10;
  size_t digits = 0;
  bool prefixed = false;
  // The prefix check needs a character after the 0, so a lone "0" stays decimal and parses as the
  // digit zero.
  if (i + 1 < s.size() && s[i] == '0') {
    char c = s[i + 1];
    if (c == 'x' || c == 'X') {
      base = 16, i += 2, prefixed = true;
    } else if (c == 'b' || c == 'B') {
      base = 2, i += 2, prefixed = true;
    } else if (c == 'o' || c == 'O') {
      base = 8, i += 2, prefixed = true;
    } else {
      // A bare leading 0 selects octal and is itself a digit.
      base = 8, i += 1, prefixed = true, digits = 1;
    }
  }
  uint64_t v = 0;
  // An underscore must follow the prefix or a digit and be followed by a digit.
  bool afterDigitOrPrefix = prefixed;
  // An underscore sets this and a digit clears it. If it is still set at the end, the text had a
  // trailing underscore, as in "1_".
  bool pendingUnderscore = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      // This rejects a leading underscore ("_1") and a doubled one ("1__0"). "0x_1" passes because
      // the prefix counts as a preceding digit.
      if (!afterDigitOrPrefix) return Unexpected(fail);
      afterDigitOrPrefix = false;
      pendingUnderscore = true;
      continue;
    }
    int d = digitValue(c);
    // This catches out-of-range digits such as "08" or "0xg", and non-alphanumerics such as a
    // space (value 99).
    if (d >= base) return Unexpected(fail);
    // Example of the wrap: "0x1_0000_0000_0000_0001" is 2^64 + 1 and comes out as 1.
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);  // low 64 bits wrap
    ++digits;
    afterDigitOrPrefix = true;
    pendingUnderscore = false;
  }
  // A zero digit count covers "", "+" and "0x".
  if (digits == 0 || pendingUnderscore) return Unexpected(fail);
  return v;
}

// PlaintextMetaData

int64_t PlaintextMetaData::Slots() const {
  int ls = LogSlots();
  // LogSlots is bounded to [0, 62] so that the shift below stays within int64_t.
  if (ls < 0) Panicf("cannot Slots: LogSlots=%d is negative", ls);
  if (ls > 62) Panicf("cannot Slots: LogSlots=%d is too large", ls);
  return int64_t{1} << ls;
}

bool PlaintextMetaData::Equal(const PlaintextMetaData& other) const {
  return Scale.Equal(other.Scale) && IsBatched == other.IsBatched && IsBitReversed == other.IsBitReversed &&
         LogDimensions == other.LogDimensions;
}

json PlaintextMetaData::ToJSON() const {
  // Keys are inserted in the order the byte form lists them, and ordered_json keeps that order
  // when dumping.
  json j = json::object();
  j["Scale"] = Scale.ToJSON();
  j["IsBatched"] = flagText(IsBatched);
  j["IsBitReversed"] = flagText(IsBitReversed);
  // The int8 dimensions are widened to uint64 and then masked, so a negative value keeps its
  // two's-complement low byte.
  j["LogDimensions"] = json::array({hexText(static_cast<uint64_t>(LogDimensions.Rows)),
                                    hexText(static_cast<uint64_t>(LogDimensions.Cols))});
  return j;
}

Result<std::vector<uint8_t>> PlaintextMetaData::MarshalJSON() const { return toBytes(ToJSON()); }

Error PlaintextMetaData::FromJSON(const json& j) {
  if (Error err = checkObject(j, "PlaintextMetaData")) return err;
  ::lattice::rlwe::Scale scale;
  // Field texts are collected into locals first. An absent field leaves its string empty, which
  // hexconv rejects later; an absent Scale leaves the default zero scale.
  std::string batched, bitReversed;
  std::array<std::string, 2> dims;
  // A null input skips the field loop entirely. The scale is then reset, and decoding fails on the
  // empty IsBatched text.
  if (j.is_object()) {
    // The callback index is the position of the matched key in this list.
    Error err = jsonfields::ForEachField(
        j, {"Scale", "IsBatched", "IsBitReversed", "LogDimensions"}, [&](size_t i, const json& v) -> Error {
          switch (i) {
            case 0:
              return scale.FromJSON(v);
            case 1:
              return jsonfields::ReadString(v, "PlaintextMetaData.IsBatched", batched);
            case 2:
              return jsonfields::ReadString(v, "PlaintextMetaData.IsBitReversed", bitReversed);
            default:
              // A null LogDimensions leaves both texts empty, so decoding later fails at the rows.
              if (v.is_null()) return Error();
              if (!v.is_array()) return jsonfields::TypeError(v, "PlaintextMetaData.LogDimensions", "[2]string");
              // Entries past the second are ignored.
              for (size_t k = 0; k < v.size() && k < 2; ++k) {
                // An array with one entry leaves dims[1] empty, so decoding fails later at the
                // columns.
                if (Error e = jsonfields::ReadString(v[k], "PlaintextMetaData.LogDimensions", dims[k])) return e;
              }
              return Error();
          }
        });
    // A field error here returns before any member has been assigned.
    if (err) return err;
  }

  // From here on, each member is assigned as soon as its text parses. A failure in a later text
  // therefore leaves the earlier members already changed.
  Scale = std::move(scale);
  auto b = hexconv(batched);
  if (!b) return b.error();
  // Only the value 1 means true, so "0x02" decodes as false.
  IsBatched = *b == 1;
  auto br = hexconv(bitReversed);
  if (!br) return br.error();
  IsBitReversed = *br == 1;
  auto rows = hexconv(dims[0]);
  if (!rows) return rows.error();
  auto cols = hexconv(dims[1]);
  if (!cols) return cols.error();
  // The low byte is kept and reinterpreted as signed: 300 becomes 44, and 0xff becomes -1.
  LogDimensions = ring::Dimensions{static_cast<int8_t>(static_cast<uint8_t>(*rows)),
                                   static_cast<int8_t>(static_cast<uint8_t>(*cols))};
  return Error();
}

Error PlaintextMetaData::UnmarshalJSON(std::span<const uint8_t> p) { return unmarshalRecord(*this, p); }
IOResult PlaintextMetaData::WriteTo(buffer::Writer& w) const { return writeRecord(*this, w); }
IOResult PlaintextMetaData::WriteTo(std::ostream& w) const { return writeRecord(*this, w); }
IOResult PlaintextMetaData::ReadFrom(buffer::Reader& r) { return readRecord(*this, r); }
IOResult PlaintextMetaData::ReadFrom(std::istream& r) { return readRecord(*this, r); }

// CiphertextMetaData

json CiphertextMetaData::ToJSON() const {
  json j = json::object();
  // The two flag texts of 4 characters each make this object 38 bytes whatever the flags hold.
  j["IsNTT"] = flagText(IsNTT);
  j["IsMontgomery"] = flagText(IsMontgomery);
  return j;
}

Result<std::vector<uint8_t>> CiphertextMetaData::MarshalJSON() const { return toBytes(ToJSON()); }

Error CiphertextMetaData::FromJSON(const json& j) {
  if (Error err = checkObject(j, "CiphertextMetaData")) return err;
  // Both texts are collected first. IsNTT is then assigned before IsMontgomery is parsed, so a bad
  // IsMontgomery text leaves IsNTT already changed.
  std::string ntt, montgomery;
  if (j.is_object()) {
    Error err = jsonfields::ForEachField(j, {"IsNTT", "IsMontgomery"}, [&](size_t i, const json& v) {
      return i == 0 ? jsonfields::ReadString(v, "CiphertextMetaData.IsNTT", ntt)
                    : jsonfields::ReadString(v, "CiphertextMetaData.IsMontgomery", montgomery);
    });
    if (err) return err;
  }
  auto n = hexconv(ntt);
  if (!n) return n.error();
  IsNTT = *n == 1;
  auto m = hexconv(montgomery);
  if (!m) return m.error();
  IsMontgomery = *m == 1;
  return Error();
}

Error CiphertextMetaData::UnmarshalJSON(std::span<const uint8_t> p) { return unmarshalRecord(*this, p); }
IOResult CiphertextMetaData::WriteTo(buffer::Writer& w) const { return writeRecord(*this, w); }
IOResult CiphertextMetaData::WriteTo(std::ostream& w) const { return writeRecord(*this, w); }
IOResult CiphertextMetaData::ReadFrom(buffer::Reader& r) { return readRecord(*this, r); }
IOResult CiphertextMetaData::ReadFrom(std::istream& r) { return readRecord(*this, r); }

// MetaData

json MetaData::ToJSON() const {
  json j = json::object();
  // The qualified calls reach each base's ToJSON, which MetaData's own ToJSON hides.
  j["PlaintextMetaData"] = PlaintextMetaData::ToJSON();
  j["CiphertextMetaData"] = CiphertextMetaData::ToJSON();
  return j;
}

Result<std::vector<uint8_t>> MetaData::MarshalJSON() const { return toBytes(ToJSON()); }

Error MetaData::FromJSON(const json& j) {
  if (Error err = checkObject(j, "MetaData")) return err;
  // A null object succeeds and leaves the record unchanged.
  if (j.is_null()) return Error();
  // Decoding goes into a copy, so a failure in either part leaves *this as it was. An absent key
  // leaves that part of the copy untouched, so it keeps its old values.
  MetaData copy = *this;
  Error err = jsonfields::ForEachField(j, {"PlaintextMetaData", "CiphertextMetaData"}, [&](size_t i, const json& v) {
    // Plaintext() and Ciphertext() on the copy return its base subobjects, so each part decodes
    // into the copy's own fields.
    return i == 0 ? copy.Plaintext().FromJSON(v) : copy.Ciphertext().FromJSON(v);
  });
  if (err) return err;
  *this = std::move(copy);
  return Error();
}

Error MetaData::UnmarshalJSON(std::span<const uint8_t> p) { return unmarshalRecord(*this, p); }
IOResult MetaData::WriteTo(buffer::Writer& w) const { return writeRecord(*this, w); }
IOResult MetaData::WriteTo(std::ostream& w) const { return writeRecord(*this, w); }
IOResult MetaData::ReadFrom(buffer::Reader& r) { return readRecord(*this, r); }
IOResult MetaData::ReadFrom(std::istream& r) { return readRecord(*this, r); }

}  // namespace lattice::rlwe
