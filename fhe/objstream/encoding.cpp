/*
 * Implements the byte encodings and the bounds-checked Decoder. The Put functions append to a
 * vector. Decoder reads from a borrowed span at pos_; each read checks Remaining before it
 * advances and returns ErrEOF or an error naming the overrun.
 */
#include "fhe/objstream/encoding.h"

#include <bit>

namespace fhe::objstream {

using lattice::Errorf;
using lattice::ErrEOF;
using lattice::Unexpected;

void PutUint(std::vector<uint8_t>& out, uint64_t u) {
  if (u < 128) {
    out.push_back(static_cast<uint8_t>(u));
    return;
  }
  // Counts the bytes the value needs. For example, 300 needs 9 bits, so 2 bytes: prefix −2 (0xFE),
  // then 0x01 0x2C.
  int n = (64 - std::countl_zero(u) + 7) / 8;
  out.push_back(static_cast<uint8_t>(-n));
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

size_t UintSize(uint64_t u) {
  // One prefix byte plus the value bytes, or a single byte below 128.
  return u < 128 ? 1 : 1 + static_cast<size_t>((64 - std::countl_zero(u) + 7) / 8);
}

uint64_t IntToUint(int64_t i) {
  // ~i of a negative value is -i - 1, which never overflows (also for INT64_MIN).
  return i < 0 ? (static_cast<uint64_t>(~i) << 1) | 1 : static_cast<uint64_t>(i) << 1;
}

int64_t UintToInt(uint64_t u) {
  int64_t i = static_cast<int64_t>(u >> 1);
  // Inverts the mapping above: an odd u gives ~(u >> 1), so 1 becomes −1.
  return (u & 1) ? ~i : i;
}

void PutInt(std::vector<uint8_t>& out, int64_t i) { PutUint(out, IntToUint(i)); }

void PutBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  PutUint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void PutText(std::vector<uint8_t>& out, std::string_view text) {
  PutUint(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

Result<uint8_t> Decoder::Byte() {
  if (Done()) return Unexpected(ErrEOF());
  return in_[pos_++];
}

Result<uint64_t> Decoder::Uint() {
  auto b = Byte();
  if (!b) return Unexpected(b.error());
  if (*b < 128) return *b;
  // Reads the prefix as signed: 0xFF gives 1 and 0xF8 gives 8. Every byte from 0x80 to 0xF7 gives
  // more than 8 and is refused.
  int n = -static_cast<int>(static_cast<int8_t>(*b));
  if (n > 8) return Unexpected(Errorf("invalid unsigned integer prefix 0x%02x", *b));
  if (Remaining() < static_cast<size_t>(n)) return Unexpected(ErrEOF());
  uint64_t u = 0;
  // Big-endian: the first byte read is the most significant.
  for (int i = 0; i < n; ++i) u = (u << 8) | in_[pos_++];
  return u;
}

Result<int64_t> Decoder::Int() {
  auto u = Uint();
  if (!u) return Unexpected(u.error());
  return UintToInt(*u);
}

Result<uint64_t> Decoder::Count(size_t minBytesEach) {
  auto n = Uint();
  if (!n) return n;
  // Zero is treated as 1, which avoids dividing by zero.
  if (minBytesEach == 0) minBytesEach = 1;
  // Divides instead of multiplying, so a huge count cannot overflow the comparison.
  if (*n > Remaining() / minBytesEach) {
    return Unexpected(Errorf("count %llu exceeds the %zu bytes left", static_cast<unsigned long long>(*n), Remaining()));
  }
  return n;
}

Result<std::span<const uint8_t>> Decoder::Take(uint64_t n) {
  if (n > Remaining()) return Unexpected(ErrEOF());
  auto s = in_.subspan(pos_, static_cast<size_t>(n));
  pos_ += static_cast<size_t>(n);
  return s;
}

Result<std::span<const uint8_t>> Decoder::LengthPrefixed() {
  auto n = Uint();
  if (!n) return Unexpected(n.error());
  // Checked here so the error names the length, where Take would only report EOF.
  if (*n > Remaining()) {
    return Unexpected(Errorf("length %llu exceeds the %zu bytes left", static_cast<unsigned long long>(*n), Remaining()));
  }
  return Take(*n);
}

Result<std::string> Decoder::Text() {
  auto s = LengthPrefixed();
  if (!s) return Unexpected(s.error());
  return std::string(s->begin(), s->end());
}

}  // namespace fhe::objstream
