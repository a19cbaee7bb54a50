// Writes one stream: the definitions a value needs, depth first and each once, then
// the value message. Every stream repeats its own definitions, so each stands alone.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "fhe/objstream/definition.h"
#include "fhe/objstream/registry.h"
#include "fhe/objstream/type.h"

namespace fhe::objstream {

class Writer {
 public:
  explicit Writer(Registry& registry = Registry::Process()) : registry_(registry) {}

  // Writes the definitions of t and of everything it reaches not yet in this stream.
  void Describe(const Type* t);
  // The number values of t carry.
  int64_t NumberOf(const Type* t) { return registry_.NumberOf(t); }

  // A top-level external value: its number, a zero delta, its length and bytes.
  void ExternalValue(const Type* t, std::span<const uint8_t> bytes);
  // A top-level value whose encoding (after the type number) the caller made.
  void Value(const Type* t, std::span<const uint8_t> encoded);
  // Starts a top-level value whose encoding the caller appends to the returned output:
  // exactly encodedLength bytes, so that large values are written once, in place. The
  // output has room for trailing more bytes that the caller writes after the stream.
  std::vector<uint8_t>& BeginValue(const Type* t, size_t encodedLength, size_t trailing = 0);

  const std::vector<uint8_t>& Bytes() const { return out_; }
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  void message(std::span<const uint8_t> content);
  void describeActual(const Type* t, const Type* actual);

  Registry& registry_;
  std::set<const Type*> sent_;
  std::vector<uint8_t> out_;
};

// The stream of one external value of type t: Describe, then ExternalValue.
std::vector<uint8_t> MarshalExternal(const Type* t, std::span<const uint8_t> bytes,
                                     Registry& registry = Registry::Process());

}  // namespace fhe::objstream
