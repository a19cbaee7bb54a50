// The integer, text and message encodings of the object stream, and a cursor that
// decodes them from untrusted bytes.
//
// Unsigned: below 128 one byte; otherwise a byte holding minus the count of bytes that
// follow (0xFF for one, down to 0xF8 for eight), then the value big-endian without
// leading zero bytes. Signed: 2i for i >= 0, 2(-i) - 1 for i < 0, as unsigned.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lattice/utils/errors.h"

namespace fhe::objstream {

using lattice::Error;
using lattice::Result;

void PutUint(std::vector<uint8_t>& out, uint64_t u);
// Bytes PutUint writes for u.
size_t UintSize(uint64_t u);
void PutInt(std::vector<uint8_t>& out, int64_t i);
// Unsigned length, then the bytes.
void PutBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes);
void PutText(std::vector<uint8_t>& out, std::string_view text);

uint64_t IntToUint(int64_t i);
int64_t UintToInt(uint64_t u);

// Reads from a borrowed span; every read checks what remains before it takes anything,
// so a length never leads to an allocation larger than the input itself.
class Decoder {
 public:
  Decoder() = default;
  explicit Decoder(std::span<const uint8_t> in) : in_(in) {}

  size_t Remaining() const { return in_.size() - pos_; }
  size_t Offset() const { return pos_; }
  bool Done() const { return pos_ == in_.size(); }

  Result<uint64_t> Uint();
  Result<int64_t> Int();
  Result<uint8_t> Byte();
  // An unsigned count that must not exceed what remains (each counted item takes at
  // least minBytesEach bytes).
  Result<uint64_t> Count(size_t minBytesEach = 1);
  // Exactly n bytes, borrowed from the input.
  Result<std::span<const uint8_t>> Take(uint64_t n);
  // Unsigned length, then that many bytes.
  Result<std::span<const uint8_t>> LengthPrefixed();
  Result<std::string> Text();

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

}  // namespace fhe::objstream
