/*
 * Builds and writes the framework's JSON values. Object and SortedObject rebuild an
 * insertion-ordered Value with its members in ascending key order, and Encode writes compact text
 * plus a line break. ListingText gives the same text as Encode of a sorted object, but fills its
 * array member one element at a time. It splits the output at the array into text_ (the head and
 * the elements) and after_ (the closing bracket, the later members and the end), and Finish joins
 * the two. FormatTime writes a UTC time with its fraction digits trimmed.
 */
#include "webapp/json.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace webapp {

Value Object(std::initializer_list<std::pair<std::string, Value>> members) {
  Value out = Value::object();
  for (const auto& [k, v] : members) out[k] = v;
  return SortedObject(out);
}

Value SortedObject(const Value& object) {
  std::vector<std::pair<std::string, const Value*>> items;
  for (auto it = object.begin(); it != object.end(); ++it) items.emplace_back(it.key(), &it.value());
  // An object's keys are distinct, so a plain sort gives the one order.
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Value out = Value::object();
  for (const auto& [k, v] : items) out[k] = *v;
  return out;
}

namespace {

// An indent of -1 gives single-line output, false keeps non-ASCII as raw UTF-8, and replace writes
// invalid UTF-8 as U+FFFD instead of throwing.
std::string compact(const Value& v) { return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace); }

}  // namespace

std::string Encode(const Value& v) { return compact(v) + "\n"; }

ListingText::ListingText(const Value& rest, const std::string& name) {
  Value members = rest;
  members[name] = nullptr;  // holds the array's place among the sorted keys
  const Value sorted = SortedObject(members);
  // Writing switches to after_ once the array key is reached. For rest {"a":1,"z":[]} and name
  // "m", text_ becomes {"a":1,"m":[ and after_ becomes ],"z":[]}.
  std::string* out = &text_;
  for (const auto& [key, value] : sorted.items()) {
    *out += out->empty() ? "{" : ",";
    *out += compact(Value(key));
    *out += ':';
    if (key == name) {
      *out += '[';
      out = &after_;
      *out += ']';
    } else {
      *out += compact(value);
    }
  }
  after_ += "}\n";
}

void ListingText::Append(const Value& element) {
  if (count_++ != 0) text_ += ',';
  text_ += compact(element);
}

std::string ListingText::Finish() && {
  text_ += after_;
  return std::move(text_);
}

std::string FormatTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Seconds are floored, so ns = -1 gives secs = -1 and frac = 999999999, one nanosecond before
  // the epoch.
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (frac != 0) {
    char f[16];
    std::snprintf(f, sizeof f, ".%09lld", static_cast<long long>(frac));
    std::string fs = f;
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  return out + "Z";
}

}  // namespace webapp
