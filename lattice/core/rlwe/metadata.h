// MetaData: how an element's message is encoded (scale, slot layout) and in which domain
// its polynomials are (NTT, Montgomery). Every RLWE element carries one; operations read
// the domain flags and copy the record from inputs to outputs.
//
// The byte form of each record is its compact JSON text, of fixed length (277, 195 and 38
// bytes for MetaData, PlaintextMetaData and CiphertextMetaData) whenever the scale's text
// has its 111 bytes, so that an element reads its metadata with one fixed-size read.
// Flags and dimensions are JSON strings "0x%02x" of their low 8 bits.
//
// Records are plain values; a record being decoded must not be read at the same time.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lattice/core/rlwe/scale.h"
#include "lattice/ring/dimensions.h"
#include "lattice/utils/buffer/reader.h"
#include "lattice/utils/buffer/writer.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

struct PlaintextMetaData {
  ::lattice::rlwe::Scale Scale;
  // log2 of the slot layout: 2^(Rows + Cols) slots.
  ring::Dimensions LogDimensions;
  bool IsBatched = false;
  bool IsBitReversed = false;

  int LogSlots() const { return LogDimensions.Rows + LogDimensions.Cols; }
  // 2^LogSlots; stops the program when LogSlots is negative.
  int64_t Slots() const;
  // log2 of the scale value (minus infinity for a zero scale).
  double LogScale() const { return Scale.Log2(); }

  // Scales compared by value (Mod ignored), then the flags and dimensions.
  bool Equal(const PlaintextMetaData& other) const;

  // 2 * ScalePrecisionLog10 + 117 = 195.
  int64_t BinarySize() const { return 2 * ScalePrecisionLog10 + 117; }
  // {"Scale":{...},"IsBatched":"0x..","IsBitReversed":"0x..","LogDimensions":["0x..","0x.."]}
  Result<std::vector<uint8_t>> MarshalJSON() const;
  Result<std::vector<uint8_t>> MarshalBinary() const { return MarshalJSON(); }
  Error UnmarshalJSON(std::span<const uint8_t> p);
  Error UnmarshalBinary(std::span<const uint8_t> p) { return UnmarshalJSON(p); }
  // The JSON bytes in one write call; no buffering, no flush.
  IOResult WriteTo(buffer::Writer& w) const;
  IOResult WriteTo(std::ostream& w) const;
  // Exactly BinarySize bytes, then decoded.
  IOResult ReadFrom(buffer::Reader& r);
  IOResult ReadFrom(std::istream& r);

  nlohmann::ordered_json ToJSON() const;
  Error FromJSON(const nlohmann::ordered_json& j);
};

struct CiphertextMetaData {
  bool IsNTT = false;
  bool IsMontgomery = false;

  bool Equal(const CiphertextMetaData& other) const {
    return IsNTT == other.IsNTT && IsMontgomery == other.IsMontgomery;
  }

  // 38.
  int64_t BinarySize() const { return 38; }
  // {"IsNTT":"0x..","IsMontgomery":"0x.."}
  Result<std::vector<uint8_t>> MarshalJSON() const;
  Result<std::vector<uint8_t>> MarshalBinary() const { return MarshalJSON(); }
  Error UnmarshalJSON(std::span<const uint8_t> p);
  Error UnmarshalBinary(std::span<const uint8_t> p) { return UnmarshalJSON(p); }
  IOResult WriteTo(buffer::Writer& w) const;
  IOResult WriteTo(std::ostream& w) const;
  IOResult ReadFrom(buffer::Reader& r);
  IOResult ReadFrom(std::istream& r);

  nlohmann::ordered_json ToJSON() const;
  Error FromJSON(const nlohmann::ordered_json& j);
};

// Both parts embedded: their fields are MetaData's own (md.IsNTT, md.Scale). A zero
// MetaData has a zero scale, zero dimensions and every flag false.
struct MetaData : PlaintextMetaData, CiphertextMetaData {
  MetaData() = default;
  MetaData(const PlaintextMetaData& pt, const CiphertextMetaData& ct)
      : PlaintextMetaData(pt), CiphertextMetaData(ct) {}

  PlaintextMetaData& Plaintext() { return *this; }
  const PlaintextMetaData& Plaintext() const { return *this; }
  CiphertextMetaData& Ciphertext() { return *this; }
  const CiphertextMetaData& Ciphertext() const { return *this; }

  bool Equal(const MetaData& other) const {
    return PlaintextMetaData::Equal(other) && CiphertextMetaData::Equal(other);
  }
  MetaData CopyNew() const { return *this; }

  // 2 * ScalePrecisionLog10 + 199 = 277.
  int64_t BinarySize() const { return 2 * ScalePrecisionLog10 + 199; }
  // {"PlaintextMetaData":{...},"CiphertextMetaData":{...}}
  Result<std::vector<uint8_t>> MarshalJSON() const;
  Result<std::vector<uint8_t>> MarshalBinary() const { return MarshalJSON(); }
  // Decodes into a copy and stores it back only on success; an absent part is kept.
  Error UnmarshalJSON(std::span<const uint8_t> p);
  Error UnmarshalBinary(std::span<const uint8_t> p) { return UnmarshalJSON(p); }
  IOResult WriteTo(buffer::Writer& w) const;
  IOResult WriteTo(std::ostream& w) const;
  IOResult ReadFrom(buffer::Reader& r);
  IOResult ReadFrom(std::istream& r);

  nlohmann::ordered_json ToJSON() const;
  Error FromJSON(const nlohmann::ordered_json& j);
};

// Parses an optionally signed integer whose prefix selects the base (0x/0X, 0b/0B,
// 0o/0O or a leading 0, else decimal; underscores may separate digits) and returns the
// low 64 bits of its magnitude; other texts fail with "hexconv: unsuccessful SetString".
Result<uint64_t> hexconv(std::string_view text);

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::MetaData> {
  static constexpr std::string_view value = "rlwe.MetaData";
};
template <>
struct TypeNameOf<rlwe::PlaintextMetaData> {
  static constexpr std::string_view value = "rlwe.PlaintextMetaData";
};
template <>
struct TypeNameOf<rlwe::CiphertextMetaData> {
  static constexpr std::string_view value = "rlwe.CiphertextMetaData";
};
}  // namespace lattice
