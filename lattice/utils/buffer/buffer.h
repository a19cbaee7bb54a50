// The buffer package: the byte layer under every byte form of the lattice library.
//
//  - Writer / Reader (writer.h, reader.h): the abstract sink and peekable source.
//  - Buffer (here): a fixed-size in-memory array that is both.
//  - BufferedWriter / BufferedReader: 4096-byte adapters over std::ostream / std::istream.
//  - codec.h: fixed-width little-endian words and runs of words.
//
// MarshalBinary writes into a Buffer of exactly BinarySize bytes; UnmarshalBinary reads
// from a Buffer laid over the given bytes (see structs/serializable.h for the helper
// that gives every type these and the stream overloads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lattice/utils/buffer/buffered_reader.h"
#include "lattice/utils/buffer/buffered_writer.h"
#include "lattice/utils/buffer/codec.h"
#include "lattice/utils/buffer/reader.h"
#include "lattice/utils/buffer/writer.h"
#include "lattice/utils/errors.h"

namespace lattice::buffer {

// A fixed-size byte array with a write offset n and a read offset off. Writes fill
// [n, size) and fail ("buffer too small") when they do not fit; reads run from off to
// the end of the array whatever n is. The array is owned (NewBufferSize) or a view of
// the caller's bytes (NewBuffer, NewReadOnlyBuffer), which must then outlive it.
// Move-only. One thread at a time.
class Buffer final : public Writer, public Reader {
 public:
  Buffer() = default;
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Writer. Flush has no destination to hand bytes to: it frees nothing, never fails.
  size_t Available() const override { return size_ - n_; }
  std::span<uint8_t> AvailableBuffer() override { return std::span<uint8_t>(buf_ + n_, size_ - n_); }
  Error Flush() override { return {}; }
  IOResult Write(std::span<const uint8_t> p) override;

  // Reader.
  IOResult Discard(size_t k) override;
  PeekResult Peek(size_t k) override;
  IOResult Read(std::span<uint8_t> p) override;
  size_t Size() const override { return size_ - off_; }
  std::optional<size_t> Remaining() const override { return size_ - off_; }

  // The whole array, all size bytes (not only the written ones).
  std::span<const uint8_t> Bytes() const { return std::span<const uint8_t>(buf_, size_); }
  // The whole array as a vector: moved out when owned (the Buffer is left empty),
  // copied when it is a view.
  std::vector<uint8_t> TakeBytes() &&;

  // Sets both offsets back to 0; the contents stay.
  void Reset();

  // The write and read offsets.
  size_t WriteOffset() const { return n_; }
  size_t ReadOffset() const { return off_; }

 private:
  friend Buffer NewBuffer(std::span<uint8_t> buff);
  friend Buffer NewReadOnlyBuffer(std::span<const uint8_t> buff);
  friend Buffer NewBufferSize(size_t size);

  std::vector<uint8_t> owned_;
  uint8_t* buf_ = nullptr;
  size_t size_ = 0;
  size_t n_ = 0;
  size_t off_ = 0;
  bool readOnly_ = false;
};

// A Buffer over the caller's bytes: size = their length, both offsets 0.
Buffer NewBuffer(std::span<uint8_t> buff);

// A Buffer for reading the caller's constant bytes (what UnmarshalBinary lays over its
// input). Its write offset stands at the end, so it has no room and refuses writes.
Buffer NewReadOnlyBuffer(std::span<const uint8_t> buff);

// A Buffer over a fresh zero-filled array of size bytes.
Buffer NewBufferSize(size_t size);

}  // namespace lattice::buffer
