// BufferedReader: a Reader with a 4096-byte buffer in front of a std::istream.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <span>

#include "lattice/utils/buffer/reader.h"

namespace lattice::buffer {

// Adapts a plain std::istream to the Reader contract. Peek of up to 4096 bytes reads
// from the stream until that many are held or the stream ends ("EOF"); Discard
// consumes held bytes, reading more as needed; Read copies held bytes, or makes one
// read of the stream when none are held, and may return fewer bytes than asked. The
// reader may take bytes beyond the object being decoded; they are not given back.
// The stream is read through its std::streambuf and is borrowed: it must outlive the
// reader. One thread at a time.
class BufferedReader final : public Reader {
 public:
  static constexpr size_t kSize = 4096;

  explicit BufferedReader(std::istream& is) : is_(&is) {}
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  IOResult Discard(size_t k) override;
  PeekResult Peek(size_t k) override;
  IOResult Read(std::span<uint8_t> p) override;
  size_t Size() const override { return kSize; }

  // The number of bytes held and not yet consumed.
  size_t Buffered() const { return w_ - r_; }

 private:
  // Moves the held bytes to the front and makes one read of the stream behind them.
  void fill();
  // One read of the stream: at least one byte, or 0 with err_ set.
  size_t sourceRead(uint8_t* dst, size_t n);

  std::istream* is_;
  size_t r_ = 0;
  size_t w_ = 0;
  Error err_;
  std::array<uint8_t, kSize> buf_;
};

}  // namespace lattice::buffer
