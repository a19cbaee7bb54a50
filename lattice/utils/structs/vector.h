// Vector<T>: a growable sequence whose byte form is a u64 count followed by the
// elements (words of the element's width, or the elements' own byte forms).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lattice/utils/buffer/buffer.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/structs/contracts.h"
#include "lattice/utils/structs/serializable.h"
#include "lattice/utils/type_name.h"

namespace lattice::structs {

// An element kind a container can write or read: a word kind, or an object with the
// writer or reader contract.
template <typename T>
concept WritableElement = buffer::Word<T> || WriterTo<T>;
template <typename T>
concept ReadableElement = buffer::Word<T> || (ReaderFrom<T> && std::default_initializable<T>);
template <typename T>
concept SizedElement = buffer::Word<T> || BinarySizer<T>;
template <typename T>
concept CopyableElement = buffer::Word<T> || CopyNewer<T>;
template <typename T>
concept EquatableElement = buffer::Word<T> || Equatable<T>;

namespace detail {

// Storage reserved ahead of the data for a count from a source of unknown length:
// beyond this, storage grows (doubling) only as elements actually arrive, so a
// count the input cannot supply fails at its end without a large allocation.
inline constexpr size_t kGrowChunkBytes = size_t{1} << 20;

template <size_t W>
constexpr const char* writeSliceFormat() {
  if constexpr (W == 1) return "buffer.WriteAsUint8Slice[%s]: %w";
  if constexpr (W == 2) return "buffer.WriteAsUint16Slice[%s]: %w";
  if constexpr (W == 4) return "buffer.WriteAsUint32Slice[%s]: %w";
  if constexpr (W == 8) return "buffer.WriteAsUint64Slice[%s]: %w";
}

template <size_t W>
constexpr const char* readSliceFormat() {
  if constexpr (W == 1) return "buffer.ReadAsUint8Slice[%s]: %w";
  if constexpr (W == 2) return "buffer.ReadAsUint16Slice[%s]: %w";
  if constexpr (W == 4) return "buffer.ReadAsUint32Slice[%s]: %w";
  if constexpr (W == 8) return "buffer.ReadAsUint64Slice[%s]: %w";
}

template <buffer::Word T>
IOResult writeWords(buffer::Writer& w, std::span<const T> v) {
  if constexpr (sizeof(T) == 1) return buffer::WriteAsUint8Slice(w, v);
  if constexpr (sizeof(T) == 2) return buffer::WriteAsUint16Slice(w, v);
  if constexpr (sizeof(T) == 4) return buffer::WriteAsUint32Slice(w, v);
  if constexpr (sizeof(T) == 8) return buffer::WriteAsUint64Slice(w, v);
}

// Fills the whole run. The 8-bit kinds go through the source's Read, repeated while it
// delivers fewer bytes than asked (a buffered stream reader may).
template <buffer::Word T>
IOResult readWords(buffer::Reader& r, std::span<T> v) {
  if constexpr (sizeof(T) == 1) {
    int64_t total = 0;
    while (!v.empty()) {
      IOResult res = buffer::ReadAsUint8Slice(r, v);
      total += res.n;
      if (res.err) return {total, res.err};
      if (res.n == 0) return {total, Error("read returned no data")};
      v = v.subspan(static_cast<size_t>(res.n));
    }
    return {total, {}};
  } else if constexpr (sizeof(T) == 2) {
    return buffer::ReadAsUint16Slice(r, v);
  } else if constexpr (sizeof(T) == 4) {
    return buffer::ReadAsUint32Slice(r, v);
  } else {
    return buffer::ReadAsUint64Slice(r, v);
  }
}

template <SizedElement T>
int64_t vectorBinarySize(std::span<const T> v) {
  if constexpr (buffer::Word<T>) {
    return 8 + static_cast<int64_t>(v.size() * sizeof(T));
  } else {
    int64_t size = 8;
    for (const T& e : v) size += e.BinarySize();
    return size;
  }
}

template <WritableElement T>
IOResult writeVector(buffer::Writer& w, std::span<const T> v) {
  IOResult res = buffer::WriteAsUint64(w, static_cast<int64_t>(v.size()));
  if (res.err) return {res.n, res.err.Wrapf("buffer.WriteAsUint64[int]: %w")};
  int64_t total = res.n;
  if constexpr (buffer::Word<T>) {
    res = writeWords(w, v);
    total += res.n;
    if (res.err) return {total, res.err.Wrapf(writeSliceFormat<sizeof(T)>(), typeName<T>().c_str())};
  } else {
    for (const T& e : v) {
      res = e.WriteTo(w);
      total += res.n;
      if (res.err) return {total, res.err.Wrapf("%s.WriteTo: %w", typeName<T>().c_str())};
    }
  }
  return {total, w.Flush()};
}

// Sizes v to n elements and reads each with readOne (which wraps its own errors).
// Storage that holds n already is kept, with the elements in it read into; otherwise
// v gets fresh storage of n default elements, reserved up front when that is small
// and grown as elements arrive when it is not.
template <typename E, typename A, typename ReadOne>
IOResult readElements(std::vector<E, A>& v, uint64_t n, ReadOne&& readOne) {
  int64_t total = 0;
  auto readRange = [&](size_t from) -> IOResult {
    for (size_t i = from; i < v.size(); ++i) {
      IOResult res = readOne(v[i]);
      total += res.n;
      if (res.err) return {total, res.err};
    }
    return {total, {}};
  };
  if (n <= v.capacity()) {
    v.resize(static_cast<size_t>(n));
    return readRange(0);
  }
  const uint64_t chunk = std::max<size_t>(1, kGrowChunkBytes / sizeof(E));
  if (n <= chunk) {
    std::vector<E, A> fresh(static_cast<size_t>(n));
    v.swap(fresh);
    return readRange(0);
  }
  std::vector<E, A>().swap(v);
  v.reserve(static_cast<size_t>(chunk));
  while (v.size() < n) {
    if (v.size() == v.capacity()) v.reserve(static_cast<size_t>(std::min<uint64_t>(n, 2 * v.capacity())));
    size_t from = v.size();
    v.resize(static_cast<size_t>(std::min<uint64_t>(n, v.capacity())));
    if (IOResult res = readRange(from); res.err) return res;
  }
  return {total, {}};
}

template <ReadableElement T, typename A>
IOResult readVector(buffer::Reader& r, std::vector<T, A>& v) {
  uint64_t n = 0;
  IOResult res = buffer::ReadAsUint64(r, &n);
  if (res.err) return {res.n, res.err.Wrapf("buffer.ReadAsUint64[int]: %w")};
  int64_t total = res.n;
  if constexpr (buffer::Word<T>) {
    constexpr size_t W = sizeof(T);
    auto fail = [&](IOResult got) -> IOResult {
      return {total + got.n, got.err.Wrapf(readSliceFormat<W>(), typeName<T>().c_str())};
    };
    std::optional<size_t> left = r.Remaining();
    if (left && n > *left / W) return fail({0, ErrEOF()});
    if (n <= v.capacity()) {
      v.resize(static_cast<size_t>(n));
    } else if (left || n <= kGrowChunkBytes / W) {
      std::vector<T, A> fresh(static_cast<size_t>(n));
      v.swap(fresh);
    } else {
      // Unknown length and a large count: grow as words arrive, ending at exactly n.
      std::vector<T, A>().swap(v);
      size_t filled = 0;
      int64_t got = 0;
      while (filled < n) {
        size_t target = static_cast<size_t>(std::min<uint64_t>(n, std::max<uint64_t>(kGrowChunkBytes / W, 2 * filled)));
        v.reserve(target);
        v.resize(target);
        res = readWords(r, std::span<T>(v).subspan(filled));
        got += res.n;
        if (res.err) return fail({got, res.err});
        filled = target;
      }
      return {total + got, {}};
    }
    res = readWords(r, std::span<T>(v));
    if (res.err) return fail(res);
    return {total + res.n, {}};
  } else {
    res = readElements(v, n, [&r](T& e) -> IOResult {
      IOResult got = e.ReadFrom(r);
      if (got.err) return {got.n, got.err.Wrapf("%s.ReadFrom: %w", typeName<T>().c_str())};
      return got;
    });
    return {total + res.n, res.err};
  }
}

template <EquatableElement T>
bool equalVector(std::span<const T> a, std::span<const T> b) {
  if (a.size() != b.size()) return false;
  if constexpr (buffer::Word<T>) {
    if constexpr (sizeof(T) == 1) return buffer::EqualAsUint8Slice(a, b);
    if constexpr (sizeof(T) == 2) return buffer::EqualAsUint16Slice(a, b);
    if constexpr (sizeof(T) == 4) return buffer::EqualAsUint32Slice(a, b);
    if constexpr (sizeof(T) == 8) return buffer::EqualAsUint64Slice(a, b);
  } else {
    for (size_t i = 0; i < a.size(); ++i)
      if (!a[i].Equal(b[i])) return false;
    return true;
  }
}

template <CopyableElement T, typename A = std::allocator<T>>
std::vector<T, A> copyVector(std::span<const T> v) {
  if constexpr (buffer::Word<T>) {
    return std::vector<T, A>(v.begin(), v.end());
  } else {
    std::vector<T, A> out;
    out.reserve(v.size());
    for (const T& e : v) out.push_back(e.CopyNew());
    return out;
  }
}

}  // namespace detail

// A std::vector<T> with the library's byte form: u64 count N, then N words of the
// element's width (integer and floating kinds) or the N elements' byte forms (object
// kinds, see contracts.h). The vector owns its elements. Each operation is available
// when the element kind offers what it needs. Reading keeps storage that is large
// enough and reads object elements in place; a count that the input cannot supply is
// refused before storage is reserved (the count is checked against a Buffer's
// remaining bytes; from a stream, storage grows only as data arrives).
template <typename T>
class Vector : public std::vector<T>, public Serializable<Vector<T>> {
 public:
  using std::vector<T>::vector;
  Vector() = default;
  Vector(std::vector<T> v) : std::vector<T>(std::move(v)) {}

  using Serializable<Vector<T>>::WriteTo;
  using Serializable<Vector<T>>::ReadFrom;

  // 8 + N * width, or 8 + the elements' sizes.
  int64_t BinarySize() const
    requires SizedElement<T>
  {
    return detail::vectorBinarySize(std::span<const T>(*this));
  }

  // A deep copy with exactly the vector's length as storage.
  Vector CopyNew() const
    requires CopyableElement<T>
  {
    return Vector(detail::copyVector(std::span<const T>(*this)));
  }

  // Same length and equal elements (words compared bit for bit).
  bool Equal(const Vector& other) const
    requires EquatableElement<T>
  {
    return detail::equalVector(std::span<const T>(*this), std::span<const T>(other));
  }

  // Writes the byte form and flushes w.
  IOResult WriteTo(buffer::Writer& w) const
    requires WritableElement<T>
  {
    return detail::writeVector(w, std::span<const T>(*this));
  }

  // Reads a byte form into the vector. After a failure the vector holds the elements
  // read before it; a refused count leaves it as it was.
  IOResult ReadFrom(buffer::Reader& r)
    requires ReadableElement<T>
  {
    return detail::readVector(r, static_cast<std::vector<T>&>(*this));
  }
};

}  // namespace lattice::structs

namespace lattice {
template <typename T>
struct TypeNameOf<structs::Vector<T>> {
  static constexpr std::string_view prefix = "structs.Vector[";
  static constexpr std::string_view suffix = "]";
  static constexpr std::string_view value = structs::detail::JoinNames<prefix, TypeNameOf<T>::value, suffix>::value;
};
}  // namespace lattice
