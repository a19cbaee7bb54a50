// The definition of one type number as a stream carries it, and the record encoding
// both the definitions and record values use.
//
// A definition message's content is the signed -n (n the number defined), then a record
// with exactly one of seven members present: 0 fixed array, 1 sequence, 2 record, 3 map,
// 4 external with its own encoder, 5 external binary, 6 external text. Each of them is a
// record that starts with the common part (name, number).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fhe/objstream/encoding.h"

namespace fhe::objstream {

// Numbers of the predefined types; numbers below FirstUserNumber are reserved.
inline constexpr int64_t BoolNumber = 1;
inline constexpr int64_t IntNumber = 2;
inline constexpr int64_t UintNumber = 3;
inline constexpr int64_t FloatNumber = 4;
inline constexpr int64_t BytesNumber = 5;
inline constexpr int64_t TextNumber = 6;
inline constexpr int64_t ComplexNumber = 7;
inline constexpr int64_t DynamicNumber = 8;
inline constexpr int64_t FirstUserNumber = 64;

enum class DefKind { Array = 0, Sequence = 1, Record = 2, Map = 3, OwnEncoder = 4, Binary = 5, TextForm = 6 };

struct CommonPart {
  std::string name;  // informational only: never interpreted by a reader
  int64_t number = 0;
  friend bool operator==(const CommonPart&, const CommonPart&) = default;
};

struct Definition {
  DefKind kind = DefKind::Record;
  CommonPart common;
  int64_t elem = 0;    // Array, Sequence, Map
  int64_t key = 0;     // Map
  int64_t length = 0;  // Array
  std::vector<std::pair<std::string, int64_t>> members;  // Record: name, type number

  bool External() const { return kind == DefKind::OwnEncoder || kind == DefKind::Binary || kind == DefKind::TextForm; }
  friend bool operator==(const Definition&, const Definition&) = default;
};

// Writes members of one record in order: each as its index's delta from the last one
// written. Zero values are the caller's to skip.
class RecordEncoder {
 public:
  explicit RecordEncoder(std::vector<uint8_t>& out) : out_(out) {}
  // Starts member index; indices must increase.
  std::vector<uint8_t>& Member(int index);
  void End() { out_.push_back(0); }

 private:
  std::vector<uint8_t>& out_;
  int last_ = -1;
};

// Reads the member indices of one record against its member count.
class RecordDecoder {
 public:
  RecordDecoder(Decoder& in, int memberCount) : in_(in), count_(memberCount) {}
  // The next member's index, or -1 at the record's end.
  Result<int> Next();

 private:
  Decoder& in_;
  int count_;
  int last_ = -1;
};

// The content of the message defining number.
std::vector<uint8_t> EncodeDefinition(int64_t number, const Definition& def);
// Reads the definition record after the -n (which the caller has read).
Result<Definition> DecodeDefinition(Decoder& in);

}  // namespace fhe::objstream
