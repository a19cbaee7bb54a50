// The integer codec: fixed-width little-endian words and runs of words, written
// through a Writer and read through a Reader.
//
// Every integer travels as an unsigned word of its own width (1, 2, 4 or 8 bytes),
// least significant byte first, with nothing between words. Signed integers and
// floats travel as the word holding their bits. Every function returns the number of
// bytes it wrote or consumed together with an error.
//
// Runs are encoded straight into the sink's free space and decoded straight out of a
// peeked view: one Write or one Discard per chunk, one Flush per full sink buffer, and
// no intermediate array.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <ranges>
#include <span>
#include <type_traits>

#include "lattice/utils/buffer/reader.h"
#include "lattice/utils/buffer/writer.h"
#include "lattice/utils/errors.h"

namespace lattice::buffer {

// Integer and floating kinds, the element kinds that travel as words.
template <typename T>
concept Word = (std::integral<T> || std::floating_point<T>) && !std::same_as<std::remove_cv_t<T>, bool>;

// A word kind of exactly W bytes.
template <typename T, size_t W>
concept WordOf = Word<T> && sizeof(T) == W;

// Single values. There is deliberately no single-value 16-bit writer or reader.
IOResult WriteUint8(Writer& w, uint8_t c);
IOResult WriteUint32(Writer& w, uint32_t c);
IOResult WriteUint64(Writer& w, uint64_t c);

// Runs, as consecutive words in order. An empty run touches nothing.
IOResult WriteUint8Slice(Writer& w, std::span<const uint8_t> c);
IOResult WriteUint16Slice(Writer& w, std::span<const uint16_t> c);
IOResult WriteUint32Slice(Writer& w, std::span<const uint32_t> c);
IOResult WriteUint64Slice(Writer& w, std::span<const uint64_t> c);

// The bytes through the sink's Write.
IOResult Write(Writer& w, std::span<const uint8_t> p);

// Single values into *c. A null target fails ("cannot ReadUint64: c is nil"); a failed
// read consumes nothing.
IOResult ReadUint8(Reader& r, uint8_t* c);
IOResult ReadUint32(Reader& r, uint32_t* c);
IOResult ReadUint64(Reader& r, uint64_t* c);

// One call of the source's Read into the run (it may deliver fewer bytes).
IOResult ReadUint8Slice(Reader& r, std::span<uint8_t> c);
// Fill the whole run. On failure the elements decoded before it stay in the run and
// the bytes of their chunks stay consumed.
IOResult ReadUint16Slice(Reader& r, std::span<uint16_t> c);
IOResult ReadUint32Slice(Reader& r, std::span<uint32_t> c);
IOResult ReadUint64Slice(Reader& r, std::span<uint64_t> c);

// Fills p: peek, copy, discard. A request longer than the source's Size() on a
// source of unknown length is served in Size()-byte chunks.
IOResult Read(Reader& r, std::span<uint8_t> p);

namespace detail {

inline constexpr const char* kWriteZero8 = "cannot WriteUint8: available buffer is zero even after flush";
inline constexpr const char* kWriteZero32 = "cannot WriteUint32: available buffer/4 is zero even after flush";
inline constexpr const char* kWriteZero64 = "cannot WriteUint64: available buffer/8 is zero even after flush";
inline constexpr const char* kWriteSliceZero8 =
    "cannot WriteUint8Slice: available buffer is zero even after flush";
inline constexpr const char* kWriteSliceZero16 =
    "cannot WriteUint16Slice: available buffer/2 is zero even after flush";
inline constexpr const char* kWriteSliceZero32 =
    "cannot WriteUint32Slice: available buffer/4 is zero even after flush";
inline constexpr const char* kWriteSliceZero64 =
    "cannot WriteUint64Slice: available buffer/8 is zero even after flush";

template <size_t W>
using UintOf = std::conditional_t<W == 1, uint8_t,
                                  std::conditional_t<W == 2, uint16_t, std::conditional_t<W == 4, uint32_t, uint64_t>>>;

template <size_t W>
constexpr const char* writeSliceZero() {
  if constexpr (W == 1) return kWriteSliceZero8;
  if constexpr (W == 2) return kWriteSliceZero16;
  if constexpr (W == 4) return kWriteSliceZero32;
  if constexpr (W == 8) return kWriteSliceZero64;
}

// Little-endian encoding of m elements into dst (m * sizeof(T) bytes).
template <Word T>
inline void encodeWords(uint8_t* dst, const T* src, size_t m) {
  if constexpr (std::endian::native == std::endian::little) {
    if (m) std::memcpy(dst, src, m * sizeof(T));
  } else {
    using U = UintOf<sizeof(T)>;
    for (size_t i = 0; i < m; ++i) {
      U u = std::byteswap(std::bit_cast<U>(src[i]));
      std::memcpy(dst + i * sizeof(T), &u, sizeof(T));
    }
  }
}

// Little-endian decoding of m elements from src.
template <Word T>
inline void decodeWords(T* dst, const uint8_t* src, size_t m) {
  if constexpr (std::endian::native == std::endian::little) {
    if (m) std::memcpy(dst, src, m * sizeof(T));
  } else {
    using U = UintOf<sizeof(T)>;
    for (size_t i = 0; i < m; ++i) {
      U u;
      std::memcpy(&u, src + i * sizeof(T), sizeof(T));
      dst[i] = std::bit_cast<T>(std::byteswap(u));
    }
  }
}

template <Word T>
IOResult writeOne(Writer& w, T c, const char* zeroMessage) {
  constexpr size_t W = sizeof(T);
  if (w.Available() < W) {
    if (Error e = w.Flush()) return {0, e};
    if (w.Available() < W) return {0, Error(zeroMessage)};
  }
  std::span<uint8_t> dst = w.AvailableBuffer().first(W);
  encodeWords(dst.data(), &c, 1);
  return w.Write(dst);
}

template <Word T>
IOResult writeRun(Writer& w, std::span<const T> c) {
  constexpr size_t W = sizeof(T);
  int64_t total = 0;
  while (!c.empty()) {
    size_t a = w.Available();
    if (a < W) {
      if (Error e = w.Flush()) return {total, e};
      a = w.Available();
      if (a < W) return {total, Error(writeSliceZero<W>())};
    }
    size_t m = a / W;
    if (m >= c.size()) {
      std::span<uint8_t> dst = w.AvailableBuffer().first(c.size() * W);
      encodeWords(dst.data(), c.data(), c.size());
      IOResult res = w.Write(dst);
      return {total + res.n, res.err};
    }
    std::span<uint8_t> dst = w.AvailableBuffer().first(m * W);
    encodeWords(dst.data(), c.data(), m);
    IOResult res = w.Write(dst);
    total += res.n;
    if (res.err) return {total, res.err};
    if (Error e = w.Flush()) return {total, e};
    c = c.subspan(m);
  }
  return {total, {}};
}

template <Word T>
IOResult readOne(Reader& r, T* c, const char* nilMessage) {
  constexpr size_t W = sizeof(T);
  if (c == nullptr) return {0, Error(nilMessage)};
  PeekResult p = r.Peek(W);
  if (p.err) return {static_cast<int64_t>(p.bytes.size()), p.err};
  decodeWords(c, p.bytes.data(), 1);
  return r.Discard(W);
}

template <Word T>
IOResult readRun(Reader& r, std::span<T> c) {
  constexpr size_t W = sizeof(T);
  int64_t total = 0;
  while (!c.empty()) {
    size_t k = std::min(W * c.size(), r.Size());
    PeekResult p = r.Peek(k);
    if (p.err) return {total + static_cast<int64_t>(p.bytes.size()), p.err};
    size_t m = p.bytes.size() / W;
    if (m >= c.size()) {
      decodeWords(c.data(), p.bytes.data(), c.size());
      IOResult d = r.Discard(c.size() * W);
      return {total + d.n, d.err};
    }
    if (m == 0) return {total, ErrEOF()};
    decodeWords(c.data(), p.bytes.data(), m);
    // A trailing partial element is discarded with the chunk: it can only occur where
    // the input ends, so the next peek reports the end.
    IOResult d = r.Discard(p.bytes.size());
    total += d.n;
    if (d.err) return {total, d.err};
    c = c.subspan(m);
  }
  return {total, {}};
}

template <Word T>
bool equalRun(std::span<const T> a, std::span<const T> b) {
  if (a.size() != b.size()) return false;
  if (!a.empty() && a.data() + a.size() == b.data() + b.size()) return true;
  return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

template <typename R>
using RangeValue = std::remove_cv_t<std::ranges::range_value_t<R>>;

}  // namespace detail

// Generic adapters: any word kind of the given width, viewed as the unsigned word of
// that width without conversion of its bits.

template <WordOf<4> T>
IOResult WriteAsUint32(Writer& w, T c) {
  return WriteUint32(w, std::bit_cast<uint32_t>(c));
}

template <WordOf<8> T>
IOResult WriteAsUint64(Writer& w, T c) {
  return WriteUint64(w, std::bit_cast<uint64_t>(c));
}

template <WordOf<4> T>
IOResult ReadAsUint32(Reader& r, T* c) {
  return detail::readOne(r, c, "cannot ReadUint32: c is nil");
}

template <WordOf<8> T>
IOResult ReadAsUint64(Reader& r, T* c) {
  return detail::readOne(r, c, "cannot ReadUint64: c is nil");
}

// Runs of any word kind, given as a contiguous range (std::vector, std::span, array).

template <std::ranges::contiguous_range R>
  requires WordOf<detail::RangeValue<R>, 1>
IOResult WriteAsUint8Slice(Writer& w, const R& c) {
  return detail::writeRun(w, std::span<const detail::RangeValue<R>>(std::ranges::data(c), std::ranges::size(c)));
}

template <std::ranges::contiguous_range R>
  requires WordOf<detail::RangeValue<R>, 2>
IOResult WriteAsUint16Slice(Writer& w, const R& c) {
  return detail::writeRun(w, std::span<const detail::RangeValue<R>>(std::ranges::data(c), std::ranges::size(c)));
}

template <std::ranges::contiguous_range R>
  requires WordOf<detail::RangeValue<R>, 4>
IOResult WriteAsUint32Slice(Writer& w, const R& c) {
  return detail::writeRun(w, std::span<const detail::RangeValue<R>>(std::ranges::data(c), std::ranges::size(c)));
}

template <std::ranges::contiguous_range R>
  requires WordOf<detail::RangeValue<R>, 8>
IOResult WriteAsUint64Slice(Writer& w, const R& c) {
  return detail::writeRun(w, std::span<const detail::RangeValue<R>>(std::ranges::data(c), std::ranges::size(c)));
}

// One call of the source's Read, as ReadUint8Slice.
template <std::ranges::contiguous_range R>
  requires WordOf<std::ranges::range_value_t<R>, 1>
IOResult ReadAsUint8Slice(Reader& r, R&& c) {
  auto s = std::span(std::ranges::data(c), std::ranges::size(c));
  return r.Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.data()), s.size()));
}

template <std::ranges::contiguous_range R>
  requires WordOf<std::ranges::range_value_t<R>, 2>
IOResult ReadAsUint16Slice(Reader& r, R&& c) {
  return detail::readRun(r, std::span(std::ranges::data(c), std::ranges::size(c)));
}

template <std::ranges::contiguous_range R>
  requires WordOf<std::ranges::range_value_t<R>, 4>
IOResult ReadAsUint32Slice(Reader& r, R&& c) {
  return detail::readRun(r, std::span(std::ranges::data(c), std::ranges::size(c)));
}

template <std::ranges::contiguous_range R>
  requires WordOf<std::ranges::range_value_t<R>, 8>
IOResult ReadAsUint64Slice(Reader& r, R&& c) {
  return detail::readRun(r, std::span(std::ranges::data(c), std::ranges::size(c)));
}

// Equality of two runs of one word kind: different lengths are unequal; two views
// ending at the same place of the same storage are equal without a comparison;
// otherwise the words are compared bit for bit.

template <std::ranges::contiguous_range R>
  requires WordOf<detail::RangeValue<R>, 1>
bool EqualAsUint8Slice(const R& a, const R& b) {
  using T = detail::RangeValue<R>;
  return detail::equalRun(std::span<const T>(std::ranges::data(a), std::ranges::size(a)),
                          std::span<const T>(std::ranges::data(b), std::ranges::size(b)));
}

template <std::ranges::contiguous_range R>
  requires WordOf<detail::RangeValue<R>, 2>
bool EqualAsUint16Slice(const R& a, const R& b) {
  using T = detail::RangeValue<R>;
  return detail::equalRun(std::span<const T>(std::ranges::data(a), std::ranges::size(a)),
                          std::span<const T>(std::ranges::data(b), std::ranges::size(b)));
}

template <std::ranges::contiguous_range R>
  requires WordOf<detail::RangeValue<R>, 4>
bool EqualAsUint32Slice(const R& a, const R& b) {
  using T = detail::RangeValue<R>;
  return detail::equalRun(std::span<const T>(std::ranges::data(a), std::ranges::size(a)),
                          std::span<const T>(std::ranges::data(b), std::ranges::size(b)));
}

template <std::ranges::contiguous_range R>
  requires WordOf<detail::RangeValue<R>, 8>
bool EqualAsUint64Slice(const R& a, const R& b) {
  using T = detail::RangeValue<R>;
  return detail::equalRun(std::span<const T>(std::ranges::data(a), std::ranges::size(a)),
                          std::span<const T>(std::ranges::data(b), std::ranges::size(b)));
}

}  // namespace lattice::buffer
