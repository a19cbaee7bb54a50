// A small object element kind for the container tests: two u32 words.
#pragma once

#include "lattice/utils/buffer/buffer.h"
#include "lattice/utils/structs/serializable.h"
#include "lattice/utils/type_name.h"

namespace lattice::structs::testing {

struct Pair : Serializable<Pair> {
  using Serializable<Pair>::WriteTo;
  using Serializable<Pair>::ReadFrom;

  uint32_t a = 0;
  uint32_t b = 0;

  Pair() = default;
  Pair(uint32_t a, uint32_t b) : a(a), b(b) {}

  // Fixed at two 4-byte words, matching exactly what WriteTo emits.
  int64_t BinarySize() const { return 8; }
  Pair CopyNew() const { return Pair(a, b); }
  bool Equal(const Pair& o) const { return a == o.a && b == o.b; }
  IOResult WriteTo(buffer::Writer& w) const {
    IOResult r1 = buffer::WriteUint32(w, a);
    if (r1.err) return r1;
    IOResult r2 = buffer::WriteUint32(w, b);
    // n adds both writes, so a failed second write still counts the first's four bytes; the second
    // write's error, if any, is returned.
    return {r1.n + r2.n, r2.err};
  }
  IOResult ReadFrom(buffer::Reader& r) {
    IOResult r1 = buffer::ReadUint32(r, &a);
    // A failed first read returns at once, leaving b as it was.
    if (r1.err) return r1;
    IOResult r2 = buffer::ReadUint32(r, &b);
    return {r1.n + r2.n, r2.err};
  }
};

}  // namespace lattice::structs::testing

// Gives error messages a name: a Vector of Pair reports as structs.Vector[test.Pair].
template <>
struct lattice::TypeNameOf<lattice::structs::testing::Pair> {
  static constexpr std::string_view value = "test.Pair";
};
