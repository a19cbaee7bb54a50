// BufferedWriter: a Writer with a 4096-byte buffer in front of a std::ostream.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <span>

#include "lattice/utils/buffer/writer.h"

namespace lattice::buffer {

// Adapts a plain std::ostream to the Writer contract. Write appends to the buffer and
// hands full buffers to the stream (a write larger than an empty buffer goes straight
// through); Flush hands over the buffered bytes. A stream failure is sticky: every
// later Write and Flush reports it. The stream is borrowed and must outlive the writer;
// bytes not flushed before destruction are dropped. One thread at a time.
class BufferedWriter final : public Writer {
 public:
  static constexpr size_t kSize = 4096;

  explicit BufferedWriter(std::ostream& os) : os_(&os) {}
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  size_t Available() const override { return kSize - n_; }
  std::span<uint8_t> AvailableBuffer() override { return std::span<uint8_t>(buf_.data() + n_, kSize - n_); }
  Error Flush() override;
  IOResult Write(std::span<const uint8_t> p) override;

  // The number of bytes held and not yet handed to the stream.
  size_t Buffered() const { return n_; }

 private:
  // Hands p to the stream; returns the count the stream took.
  size_t sinkWrite(std::span<const uint8_t> p);

  std::ostream* os_;
  size_t n_ = 0;
  Error err_;
  std::array<uint8_t, kSize> buf_;
};

}  // namespace lattice::buffer
