// Reader: the peekable byte source that every decoder of a lattice object reads through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "lattice/utils/errors.h"

namespace lattice::buffer {

// The result of Peek: a view of the bytes (valid until the next call on the source)
// and an error when fewer than the requested bytes are held.
struct PeekResult {
  std::span<const uint8_t> bytes;
  Error err;
};

// An abstract byte source that can show its next bytes before consuming them, so
// that decoders read words straight out of the source's own storage. Implementations:
// Buffer (a fixed array) and BufferedReader (4096 bytes in front of a std::istream).
class Reader {
 public:
  virtual ~Reader() = default;

  // Consumes k bytes; returns how many were consumed, with an error when fewer.
  virtual IOResult Discard(size_t k) = 0;

  // The next k bytes without consuming them; when the source holds fewer, the bytes
  // it has and an error ("EOF" at the end of the input).
  virtual PeekResult Peek(size_t k) = 0;

  // Copies bytes into p and consumes them; may return fewer than len(p).
  virtual IOResult Read(std::span<uint8_t> p) = 0;

  // The most bytes that one Peek can return.
  virtual size_t Size() const = 0;

  // The exact number of bytes left in the input when the source knows it (a Buffer
  // does), empty otherwise. Decoders compare element counts against it so that a
  // count the input cannot supply is refused before storage is reserved.
  virtual std::optional<size_t> Remaining() const { return std::nullopt; }
};

}  // namespace lattice::buffer
