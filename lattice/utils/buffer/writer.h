// Writer: the byte sink that every encoder of a lattice object writes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lattice/utils/errors.h"

namespace lattice::buffer {

// An abstract byte sink with a visible free space. Encoders fill the free space in
// place (AvailableBuffer) and then commit it with Write, so a run of words is copied
// once. Implementations: Buffer (fixed size, no destination behind it) and
// BufferedWriter (4096 bytes in front of a std::ostream).
class Writer {
 public:
  virtual ~Writer() = default;

  // The number of bytes that can be written before a Flush is needed.
  virtual size_t Available() const = 0;

  // The free space: a view of Available() bytes at the write position. A caller may
  // fill a prefix of it and pass exactly that prefix to Write, which then commits the
  // bytes without copying them. The view is valid until the next call on the sink.
  virtual std::span<uint8_t> AvailableBuffer() = 0;

  // Hands every held byte on to the final destination, freeing the sink's room.
  virtual Error Flush() = 0;

  // Appends p; returns the number of bytes taken and an error when not all were.
  virtual IOResult Write(std::span<const uint8_t> p) = 0;
};

}  // namespace lattice::buffer
