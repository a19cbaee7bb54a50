// Element<T>: a metadata record together with degree + 1 polynomials, the common body of
// ciphertexts (degree 1 or more), plaintexts (degree 0) and the accumulators over pair
// polynomials that gadget products fill. T is ring::Poly or ringqp::Poly.
//
// Ownership: an element owns its polynomials (ring::Poly owns its rows, so an element
// built "from polynomials" takes them over by move instead of viewing them). The
// metadata record is held by shared reference: a Plaintext made from a Ciphertext shares
// the ciphertext's record. A C++ copy of an element is deep (metadata included); only the
// explicit sharing constructors share a record.
//
// Byte form: a flag byte (1 with metadata, 0 without), the 277-byte metadata JSON when
// the flag is 1, then the polynomials as a structs::Vector.
//
// Elements are not synchronised: one may be read by several threads at once, but one
// being written must not be used by another thread.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lattice/core/rlwe/metadata.h"
#include "lattice/core/rlwe/parameters.h"
#include "lattice/ring/poly.h"
#include "lattice/ring/rings.h"
#include "lattice/ring/ringqp/poly.h"
#include "lattice/utils/buffer/codec.h"
#include "lattice/utils/buffer/reader.h"
#include "lattice/utils/buffer/writer.h"
#include "lattice/utils/errors.h"
#include "lattice/utils/structs/serializable.h"
#include "lattice/utils/structs/vector.h"
#include "lattice/utils/type_name.h"

namespace lattice::rlwe {

// The two polynomial kinds an element may hold.
template <typename T>
concept ElementPoly = std::same_as<T, ring::Poly> || std::same_as<T, ringqp::Poly>;

namespace detail {

// The Q part of a polynomial of either kind.
inline const ring::Poly& qPart(const ring::Poly& p) { return p; }
inline const ring::Poly& qPart(const ringqp::Poly& p) { return p.Q; }

// Whether every polynomial of v has the shape of the first: the same row counts (of both
// parts for pairs) and every row of the same length. Operations index rows and
// coefficients by the first polynomial's shape, so bytes that break this are refused.
bool uniformShape(std::span<const ring::Poly> v);
bool uniformShape(std::span<const ringqp::Poly> v);

// Metadata flag byte and record; shared by both element instances.
IOResult writeMetaData(buffer::Writer& w, const MetaData* md);
// Reads the flag and, when it is 1, the record into *md (made when absent). Any other
// flag reads nothing and leaves *md as it was.
IOResult readMetaData(buffer::Reader& r, std::shared_ptr<MetaData>& md);

Error errInvalidShape();
Error errTooFewPolys(size_t want, size_t have);

// Refuses, before any storage is reserved, the u64 element count at r's position when the
// rest of an input of known length cannot hold that many elements of at least minBytes
// each ("<elementType>.ReadFrom: EOF"). Says nothing when the length is unknown or the
// count cannot be peeked: the reader that follows reports those.
Error refuseImpossibleCount(buffer::Reader& r, size_t minBytes, std::string_view elementType);
// Whether count elements of at least minBytes each can follow in r (always true when the
// input's length is unknown).
bool countFits(const buffer::Reader& r, uint64_t count, size_t minBytes);

// The least byte form of a polynomial: a row count of 0 (a pair: two of them).
template <typename T>
constexpr size_t minPolyBytes() {
  return std::same_as<T, ring::Poly> ? 8 : 16;
}

}  // namespace detail

template <ElementPoly T>
class Element : public structs::Serializable<Element<T>> {
 public:
  using structs::Serializable<Element<T>>::WriteTo;
  using structs::Serializable<Element<T>>::ReadFrom;

  // Encoding and domain of the element; may be absent (only NewElementAtLevelFromPoly
  // makes elements without one).
  std::shared_ptr<rlwe::MetaData> MetaData;
  // The polynomials; their count minus one is the degree.
  structs::Vector<T> Value;

  Element() = default;
  Element(std::shared_ptr<rlwe::MetaData> md, structs::Vector<T> value)
      : MetaData(std::move(md)), Value(std::move(value)) {}
  // Deep: the copy has its own metadata record.
  Element(const Element& other)
      : MetaData(other.MetaData ? std::make_shared<rlwe::MetaData>(*other.MetaData) : nullptr),
        Value(other.Value) {}
  Element& operator=(const Element& other) {
    if (this != &other) {
      Element tmp(other);
      *this = std::move(tmp);
    }
    return *this;
  }
  Element(Element&&) noexcept = default;
  Element& operator=(Element&&) noexcept = default;

  Element& El() { return *this; }
  const Element& El() const { return *this; }

  // Count of polynomials minus one.
  int Degree() const { return static_cast<int>(Value.size()) - 1; }

  // Rows of the first polynomial (its Q part) minus one.
  int Level() const { return first().Level(); }
  int LevelQ() const { return Level(); }
  // Rows of the first polynomial's P part minus one; stops the program for ring::Poly.
  int LevelP() const {
    if constexpr (std::same_as<T, ring::Poly>) {
      Panicf("cannot levelP on Element[ring.Poly]");
    } else {
      return firstPoly().P.Level();
    }
  }

  // Coefficients per row of the first polynomial (0 without rows); LogN is the bit
  // length of N - 1, 64 when there are no rows.
  int N() const { return first().N(); }
  int LogN() const { return std::bit_width(static_cast<uint64_t>(N() - 1)); }

  // Ring polynomials only: the first polynomial's level decides whether every polynomial
  // is resized; then polynomials are dropped, or zero ones appended, to reach degree.
  void Resize(int degree, int level);

  // Receiver <- opCopy: copies opCopy's polynomials into the receiver's first ones (the
  // receiver must hold at least as many) and, when opCopy has metadata, its record.
  void Copy(const Element& opCopy);
  // A new element with deep copies of the polynomials and of the metadata record.
  Element CopyNew() const { return Element(*this); }
  // Equal metadata (both absent counts as equal) and equal polynomial vectors.
  bool Equal(const Element& other) const;

  // Metadata forwards; the element must have metadata.
  double LogScale() const { return meta().LogScale(); }
  int LogSlots() const { return meta().LogSlots(); }
  int64_t Slots() const { return meta().Slots(); }
  // The JSON form of an element is that of its metadata alone.
  Result<std::vector<uint8_t>> MarshalJSON() const { return meta().MarshalJSON(); }
  Error UnmarshalJSON(std::span<const uint8_t> p) {
    if (!MetaData) MetaData = std::make_shared<rlwe::MetaData>();
    return MetaData->UnmarshalJSON(p);
  }

  // 1, plus 277 with metadata, plus the polynomial vector.
  int64_t BinarySize() const { return 1 + (MetaData ? MetaData->BinarySize() : 0) + Value.BinarySize(); }
  IOResult WriteTo(buffer::Writer& w) const;
  // Reads into a temporary and takes it over only when the whole form was read and its
  // polynomials share one shape; on error the element is left as it was. Metadata read
  // into an element that already has a record is stored into that (possibly shared)
  // record.
  IOResult ReadFrom(buffer::Reader& r) { return readChecked(r, 0); }

 protected:
  // ReadFrom that also refuses a form with fewer than minPolys polynomials.
  IOResult readChecked(buffer::Reader& r, size_t minPolys);

  const T& firstPoly() const {
    if (Value.empty()) panicEmpty();
    return Value[0];
  }

 private:
  [[noreturn]] static void panicEmpty() { Panicf("cannot read the first polynomial: element has no polynomial"); }
  const ring::Poly& first() const { return detail::qPart(firstPoly()); }
  const rlwe::MetaData& meta() const {
    if (!MetaData) Panicf("element has no metadata");
    return *MetaData;
  }
};

// ---- constructors -------------------------------------------------------------------

// degree + 1 zero polynomials of the Q ring at level (default MaxLevelQ), and a zero
// metadata record with IsNTT set to the parameters' NTTFlag. A level outside the ring
// stops the program with the ring's level messages.
Element<ring::Poly> NewElement(const ParameterProvider& params, int degree,
                               std::optional<int> levelQ = std::nullopt);

// An element over the given polynomials (taken over by move), each cut to rows 0..level;
// no metadata. A polynomial with fewer than level + 1 rows fails with
// "cannot NewElementAtLevelFromPoly: provided ring.Poly[%d] level is too small".
Result<Element<ring::Poly>> NewElementAtLevelFromPoly(int level, std::vector<ring::Poly> poly);

// Maps NTT-domain ctIn to opOut's ring degree (NTT domain as well). Going down uses the
// sub-rings of ringQLargeDim (ctIn's ring) for the transforms; going up does not use it,
// and it may then be null. opOut's metadata takes a copy of ctIn's.
void SwitchCiphertextRingDegreeNTT(const Element<ring::Poly>& ctIn, const ring::Ring* ringQLargeDim,
                                   Element<ring::Poly>& opOut);

// The same in the coefficient domain: going down keeps every gap-th coefficient, going up
// writes input coefficient k to position k * gap and leaves the other positions as they
// were (pass an output that is zero there).
void SwitchCiphertextRingDegree(const Element<ring::Poly>& ctIn, Element<ring::Poly>& opOut);

// ---- template implementation ---------------------------------------------------------

template <ElementPoly T>
void Element<T>::Resize(int degree, int level) {
  if constexpr (!std::same_as<T, ring::Poly>) {
    Panicf("can only resize Element[ring.Poly] but is %s", std::string(TypeName<Element<T>>()).c_str());
  } else {
    if (Value.empty()) panicEmpty();
    if (Value[0].Level() != level) {
      for (ring::Poly& p : Value) p.Resize(level);
    }
    const int have = Degree();
    if (degree < have) {
      Value.resize(static_cast<size_t>(degree + 1));
    } else if (degree > have) {
      const int n = Value[0].Coeffs.empty() ? 0 : static_cast<int>(Value[0].Coeffs[0].size());
      Value.reserve(static_cast<size_t>(degree + 1));
      for (int i = have; i < degree; ++i) Value.push_back(ring::NewPoly(n, level));
    }
  }
}

template <ElementPoly T>
void Element<T>::Copy(const Element& opCopy) {
  if (this == &opCopy) return;
  if (opCopy.Value.size() > Value.size()) {
    Panicf("cannot Copy: receiver holds %d polynomials but the source %d", static_cast<int>(Value.size()),
           static_cast<int>(opCopy.Value.size()));
  }
  for (size_t i = 0; i < opCopy.Value.size(); ++i) Value[i].Copy(opCopy.Value[i]);
  if (opCopy.MetaData) {
    if (!MetaData) MetaData = std::make_shared<rlwe::MetaData>();
    if (MetaData != opCopy.MetaData) *MetaData = *opCopy.MetaData;
  }
}

template <ElementPoly T>
bool Element<T>::Equal(const Element& other) const {
  if (MetaData && other.MetaData) {
    if (!MetaData->Equal(*other.MetaData)) return false;
  } else if (MetaData || other.MetaData) {
    return false;
  }
  return Value.Equal(other.Value);
}

template <ElementPoly T>
IOResult Element<T>::WriteTo(buffer::Writer& w) const {
  IOResult res = detail::writeMetaData(w, MetaData.get());
  if (res.err) return res;
  IOResult vec = Value.WriteTo(w);
  return {res.n + vec.n, vec.err};
}

template <ElementPoly T>
IOResult Element<T>::readChecked(buffer::Reader& r, size_t minPolys) {
  std::shared_ptr<rlwe::MetaData> md = MetaData ? std::make_shared<rlwe::MetaData>(*MetaData) : nullptr;
  IOResult res = detail::readMetaData(r, md);
  if (res.err) return res;
  structs::Vector<T> value;
  if (Error e = detail::refuseImpossibleCount(r, detail::minPolyBytes<T>(), TypeName<T>())) {
    return {res.n, e};
  }
  IOResult vec = value.ReadFrom(r);
  res.n += vec.n;
  if (vec.err) return {res.n, vec.err};
  if (value.size() < minPolys) return {res.n, detail::errTooFewPolys(minPolys, value.size())};
  if (!detail::uniformShape(std::span<const T>(value))) return {res.n, detail::errInvalidShape()};
  if (md) {
    if (MetaData) {
      *MetaData = *md;
    } else {
      MetaData = std::move(md);
    }
  }
  Value = std::move(value);
  return res;
}

extern template class Element<ring::Poly>;
extern template class Element<ringqp::Poly>;

// Stops the program with "cannot <op>: operand of ring degree <d>, the parameters' is <N>"
// when a polynomial (Q or P part) of the operand has rows of other than N words: the
// entry check of the public operations of the encryptors, decryptor and evaluators, as
// the level checks are (an operand read for other parameters would otherwise be used by
// its first N words).
void checkRingDegree(const char* op, const ring::Poly& p, int N);
void checkRingDegree(const char* op, const ringqp::Poly& p, int N);
template <ElementPoly T>
void checkRingDegree(const char* op, const Element<T>& el, int N) {
  for (const T& p : el.Value) checkRingDegree(op, p, N);
}

// The validation of an element that came from outside (read from bytes) against the
// parameters it is to be used with, for the layers that take ciphertexts from peers to
// call once after reading: metadata present, degree as given (any when degree < 0), every
// polynomial of one level within the parameters' Q chain and of their ring degree, and
// every word below the modulus of its row (a larger word would overflow the sums of the
// decryptor and evaluators into a wrong result). One pass over the words: a small
// fraction of a decryption. Errors begin "invalid rlwe.Element: ".
Error ValidateElement(const ParameterProvider& params, const Element<ring::Poly>& el, int degree = -1);

}  // namespace lattice::rlwe

namespace lattice {
template <>
struct TypeNameOf<rlwe::Element<ring::Poly>> {
  static constexpr std::string_view value = "rlwe.Element[ring.Poly]";
};
template <>
struct TypeNameOf<rlwe::Element<ringqp::Poly>> {
  static constexpr std::string_view value = "rlwe.Element[ringqp.Poly]";
};
}  // namespace lattice
