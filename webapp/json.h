// JSON answers of the framework.
//
// A Value keeps its members in the order they were inserted, so a record type writes
// its fields in declaration order; Object builds a map-like value whose keys are in
// ascending byte order. Encode writes the compact text followed by a line break.
#pragma once

#include <chrono>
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

// RFC 3339 text of a UTC point in time with the "Z" zone and as many fraction digits as
// the value needs (none for whole seconds, up to nanoseconds).
std::string FormatTime(std::chrono::system_clock::time_point t);

}  // namespace webapp
