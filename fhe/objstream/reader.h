// Reads streams from untrusted bytes. Definitions are kept by the numbers the stream
// gives them (any numbers: a stream written by another process numbers its types in
// its own order); every length and count is checked against the bytes that remain
// before anything is taken or allocated, and malformed input is an error, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

#include "fhe/objstream/definition.h"
#include "fhe/objstream/encoding.h"

namespace fhe::objstream {

struct Limits {
  // Definitions one stream may carry.
  size_t maxDefinitions = 1024;
  // Nesting of values the reader walks through when it skips a member.
  int maxDepth = 16;
};

// The first value message of a stream: its type number, definition and encoding.
struct ValueMessage {
  int64_t number = 0;
  const Definition* def = nullptr;
  Decoder body;  // the message content after the type number
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in, Limits limits = {}) : in_(in), limits_(limits) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads definition messages up to and including the first value message, which must
  // name a defined number. Nothing after it is read.
  Result<ValueMessage> NextValue();
  const Definition* Find(int64_t number) const;
  // Bytes of the input taken so far.
  size_t Consumed() const { return in_.Offset(); }
  // Passes over one encoded value of the given type number.
  Error Skip(Decoder& d, int64_t number, int depth = 0) const;

 private:
  Decoder in_;
  Limits limits_;
  std::map<int64_t, Definition> defs_;
};

// The bytes of a top-level external value (a zero delta, a length, the bytes; nothing
// after them in the message).
Result<std::span<const uint8_t>> ExternalBytes(ValueMessage& v);

// One stream holding an external value: its bytes (borrowed from in) and, in consumed,
// the length of the stream.
Result<std::span<const uint8_t>> ReadExternal(std::span<const uint8_t> in, size_t* consumed = nullptr);

}  // namespace fhe::objstream
