// Map<K, T>: 64-bit keys to owned values, kept and written in ascending key order.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "lattice/utils/buffer/buffer.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/structs/contracts.h"
#include "lattice/utils/structs/serializable.h"

namespace lattice::structs {

// A std::map from 64-bit integer keys to std::unique_ptr<T>: each entry owns its
// value, and values are never null (a null value is a programming error and stops
// the program in the operations below). Its byte form is a u32 entry count, then for
// each key in ascending order the key as u64 and the value's byte form; errors of the
// codec come back as they are, unwrapped.
template <typename K, typename T>
  requires std::integral<K> && (sizeof(K) == 8)
class Map : public std::map<K, std::unique_ptr<T>>, public Serializable<Map<K, T>> {
 public:
  using Entries = std::map<K, std::unique_ptr<T>>;
  using Entries::Entries;
  Map() = default;

  using Serializable<Map<K, T>>::WriteTo;
  using Serializable<Map<K, T>>::ReadFrom;

  // 4 plus, per entry, 8 plus the value's size.
  int64_t BinarySize() const
    requires BinarySizer<T>
  {
    int64_t size = 4;
    for (const auto& [key, value] : *this) size += 8 + valueOf(key, value).BinarySize();
    return size;
  }

  // A new map holding a deep copy of every value.
  Map CopyNew() const
    requires CopyNewer<T>
  {
    Map out;
    for (const auto& [key, value] : *this) out.emplace(key, std::make_unique<T>(valueOf(key, value).CopyNew()));
    return out;
  }

  // Writes the byte form and flushes w.
  IOResult WriteTo(buffer::Writer& w) const
    requires WriterTo<T>
  {
    if (this->size() > std::numeric_limits<uint32_t>::max()) {
      return {0, Errorf("structs.Map: %zu entries exceed the u32 entry count", this->size())};
    }
    IOResult res = buffer::WriteUint32(w, static_cast<uint32_t>(this->size()));
    int64_t total = res.n;
    if (res.err) return res;
    for (const auto& [key, value] : *this) {
      res = buffer::WriteUint64(w, static_cast<uint64_t>(key));
      total += res.n;
      if (res.err) return {total, res.err};
      res = valueOf(key, value).WriteTo(w);
      total += res.n;
      if (res.err) return {total, res.err};
    }
    return {total, w.Flush()};
  }

  // Reads a byte form into the map: entries already present stay unless the input
  // holds their key, which replaces them. A value that fails to read is not stored. The
  // keys must be strictly ascending, as WriteTo writes them: a repeated key (which would
  // silently replace the first) or one out of order is an error.
  IOResult ReadFrom(buffer::Reader& r)
    requires ReaderFrom<T> && std::default_initializable<T>
  {
    uint32_t count = 0;
    IOResult res = buffer::ReadUint32(r, &count);
    if (res.err) return res;
    int64_t total = res.n;
    // Every entry takes at least its 8-byte key.
    if (std::optional<size_t> left = r.Remaining(); left && count > *left / 8) return {total, ErrEOF()};
    uint64_t previous = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t key = 0;
      res = buffer::ReadUint64(r, &key);
      total += res.n;
      if (res.err) return {total, res.err};
      if (i > 0 && static_cast<K>(key) <= static_cast<K>(previous)) {
        return {total, Errorf("structs.Map: key %llu follows key %llu: keys must be strictly ascending",
                              static_cast<unsigned long long>(key), static_cast<unsigned long long>(previous))};
      }
      previous = key;
      auto value = std::make_unique<T>();
      res = value->ReadFrom(r);
      total += res.n;
      if (res.err) return {total, res.err};
      this->insert_or_assign(static_cast<K>(key), std::move(value));
    }
    return {total, {}};
  }

 private:
  static const T& valueOf(K key, const std::unique_ptr<T>& value) {
    if (!value) Panicf("structs.Map: nil value under key %llu", static_cast<unsigned long long>(key));
    return *value;
  }
};

}  // namespace lattice::structs
