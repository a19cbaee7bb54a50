// JSON answers of the framework.
//
// A Value keeps its members in the order they were inserted, so a record type writes
// its fields in declaration order; Object builds a map-like value whose keys are in
// ascending byte order. Encode writes the compact text followed by a line break.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace webapp {

using Value = nlohmann::ordered_json;

// An object whose members are sorted by key (byte order); a later duplicate key wins.
Value Object(std::initializer_list<std::pair<std::string, Value>> members);

// Re-orders the members of an object value by key, leaving nested values as they are.
Value SortedObject(const Value& object);

// Compact JSON text and a line break; invalid UTF-8 in strings is written as U+FFFD.
std::string Encode(const Value& v);

// The text Encode gives for an object with one long array member, made one element at
// a time: a listing holds its elements' text rather than a tree of all of them (a
// fraction of the memory), and whoever makes it may stop between two elements.
class ListingText {
 public:
  // The object is rest with the member name set to the array; its keys are sorted as
  // Object sorts them. rest has no member name.
  ListingText(const Value& rest, const std::string& name);
  void Append(const Value& element);
  size_t Size() const { return count_; }
  // The whole text; the listing is spent.
  std::string Finish() &&;

 private:
  std::string text_;   // up to the last element appended
  std::string after_;  // "]", the members after the array and the end
  size_t count_ = 0;
};

// RFC 3339 text of a UTC point in time with the "Z" zone and as many fraction digits as
// the value needs (none for whole seconds, up to nanoseconds).
std::string FormatTime(std::chrono::system_clock::time_point t);

}  // namespace webapp
