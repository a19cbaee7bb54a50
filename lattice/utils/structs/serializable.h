// The byte-form helpers every serializable type of the library shares.
//
// A type that defines
//   int64_t BinarySize() const;
//   IOResult WriteTo(buffer::Writer& w) const;
//   IOResult ReadFrom(buffer::Reader& r);
// gets the rest of its byte-form API by deriving from Serializable<itself>:
//   IOResult WriteTo(std::ostream&) const;  // through a 4096-byte BufferedWriter, flushed
//   IOResult ReadFrom(std::istream&);       // through a 4096-byte BufferedReader
//   Result<std::vector<uint8_t>> MarshalBinary() const;  // exactly BinarySize bytes
//   Error UnmarshalBinary(std::span<const uint8_t>);     // later bytes are ignored
//
//   class Poly : public structs::Serializable<Poly> {
//    public:
//     using Serializable<Poly>::WriteTo;   // the stream overloads would otherwise be
//     using Serializable<Poly>::ReadFrom;  // hidden by the type's own WriteTo/ReadFrom
//     int64_t BinarySize() const;
//     IOResult WriteTo(buffer::Writer& w) const;
//     IOResult ReadFrom(buffer::Reader& r);
//   };
//
// Nested objects pass the Writer or Reader they were given to their parts, so one
// buffer serves a whole object tree. The free functions below do the same for types
// that cannot take the base class.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <vector>

#include "lattice/utils/buffer/buffer.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/structs/contracts.h"

namespace lattice::structs {

// Writes obj to a plain stream through a BufferedWriter and flushes it, so every byte
// reaches the stream (those written before a failure too).
template <WriterTo T>
IOResult WriteToStream(const T& obj, std::ostream& os) {
  buffer::BufferedWriter bw(os);
  IOResult res = obj.WriteTo(static_cast<buffer::Writer&>(bw));
  Error flushed = bw.Flush();
  if (res.err) return res;
  return {res.n, flushed};
}

// Reads obj from a plain stream through a BufferedReader. The reader may take bytes
// from the stream beyond the object.
template <ReaderFrom T>
IOResult ReadFromStream(T& obj, std::istream& is) {
  buffer::BufferedReader br(is);
  return obj.ReadFrom(static_cast<buffer::Reader&>(br));
}

// The byte form in a vector of exactly BinarySize bytes.
template <typename T>
  requires WriterTo<T> && BinarySizer<T>
Result<std::vector<uint8_t>> MarshalBinaryOf(const T& obj) {
  buffer::Buffer b = buffer::NewBufferSize(static_cast<size_t>(obj.BinarySize()));
  IOResult res = obj.WriteTo(static_cast<buffer::Writer&>(b));
  if (res.err) return Unexpected(res.err);
  return std::move(b).TakeBytes();
}

// Reads obj from the bytes; bytes after the object are ignored.
template <ReaderFrom T>
Error UnmarshalBinaryInto(T& obj, std::span<const uint8_t> data) {
  buffer::Buffer b = buffer::NewReadOnlyBuffer(data);
  return obj.ReadFrom(static_cast<buffer::Reader&>(b)).err;
}

// CRTP base giving the stream overloads and MarshalBinary/UnmarshalBinary (see top).
template <typename Derived>
class Serializable {
 public:
  IOResult WriteTo(std::ostream& os) const { return WriteToStream(self(), os); }
  IOResult ReadFrom(std::istream& is) { return ReadFromStream(self(), is); }
  Result<std::vector<uint8_t>> MarshalBinary() const { return MarshalBinaryOf(self()); }
  Error UnmarshalBinary(std::span<const uint8_t> data) { return UnmarshalBinaryInto(self(), data); }

 protected:
  Serializable() = default;
  ~Serializable() = default;

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
  Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace lattice::structs
