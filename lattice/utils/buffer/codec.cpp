/*
 * Defines the fixed-width entry points, each a thin forward to the detail templates or to the
 * Reader's or Writer's own Read and Write. Read fills a byte span by peeking, copying and then
 * discarding, so a request the source cannot meet consumes nothing.
 */
#include "lattice/utils/buffer/codec.h"

namespace lattice::buffer {

IOResult WriteUint8(Writer& w, uint8_t c) {
  if (w.Available() < 1) {
    if (Error e = w.Flush()) return {0, e};
    if (w.Available() < 1) return {0, Error(detail::kWriteZero8)};
  }
  return w.Write(std::span<const uint8_t>(&c, 1));
}

IOResult WriteUint32(Writer& w, uint32_t c) { return detail::writeOne(w, c, detail::kWriteZero32); }

IOResult WriteUint64(Writer& w, uint64_t c) { return detail::writeOne(w, c, detail::kWriteZero64); }

IOResult WriteUint8Slice(Writer& w, std::span<const uint8_t> c) { return detail::writeRun(w, c); }
IOResult WriteUint16Slice(Writer& w, std::span<const uint16_t> c) { return detail::writeRun(w, c); }
IOResult WriteUint32Slice(Writer& w, std::span<const uint32_t> c) { return detail::writeRun(w, c); }
IOResult WriteUint64Slice(Writer& w, std::span<const uint64_t> c) { return detail::writeRun(w, c); }

IOResult Write(Writer& w, std::span<const uint8_t> p) { return w.Write(p); }

IOResult ReadUint8(Reader& r, uint8_t* c) { return detail::readOne(r, c, "cannot ReadUint8: c is nil"); }
IOResult ReadUint32(Reader& r, uint32_t* c) { return detail::readOne(r, c, "cannot ReadUint32: c is nil"); }
IOResult ReadUint64(Reader& r, uint64_t* c) { return detail::readOne(r, c, "cannot ReadUint64: c is nil"); }

IOResult ReadUint8Slice(Reader& r, std::span<uint8_t> c) { return r.Read(c); }
IOResult ReadUint16Slice(Reader& r, std::span<uint16_t> c) { return detail::readRun(r, c); }
IOResult ReadUint32Slice(Reader& r, std::span<uint32_t> c) { return detail::readRun(r, c); }
IOResult ReadUint64Slice(Reader& r, std::span<uint64_t> c) { return detail::readRun(r, c); }

namespace {
// Peeking first means a short source fails with the count it could offer and loses no bytes; the
// bytes are discarded only after the copy.
IOResult readPeeked(Reader& r, std::span<uint8_t> p) {
  PeekResult v = r.Peek(p.size());
  if (v.err) return {static_cast<int64_t>(v.bytes.size()), v.err};
  if (!p.empty()) std::memcpy(p.data(), v.bytes.data(), p.size());
  return r.Discard(p.size());
}
}  // namespace

IOResult Read(Reader& r, std::span<uint8_t> p) {
  // A source that knows its length answers a too-long request at once, consuming
  // nothing; otherwise the request is split into peeks the source can serve.
  if (p.size() <= r.Size() || r.Size() == 0 || r.Remaining()) return readPeeked(r, p);
  int64_t total = 0;
  while (!p.empty()) {
    // For example, 40000 bytes with Size() 4096 go as nine 4096-byte chunks and one of 3136. If a
    // chunk fails, the bytes of the chunks before it stay consumed.
    size_t k = std::min(p.size(), r.Size());
    IOResult res = readPeeked(r, p.first(k));
    total += res.n;
    if (res.err) return {total, res.err};
    p = p.subspan(k);
  }
  return {total, {}};
}

}  // namespace lattice::buffer
