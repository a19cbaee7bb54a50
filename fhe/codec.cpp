// The byte forms of the gate library's values: bit ciphertexts, the public key and the
// blind-rotation key set go through the object stream; BitCiphertext and the test
// polynomials use plain little-endian framing.
#include <memory>
#include <string>
#include <utility>

#include "fhe/bit_ciphertext.h"
#include "fhe/bootstrap_key.h"
#include "fhe/ciphertext.h"
#include "fhe/objstream/objstream.h"
#include "fhe/poly_form.h"
#include "fhe/public_key.h"
#include "fhe/stream_types.h"
#include "lattice/core/rgsw/ciphertext.h"
#include "lattice/core/rlwe/galois_key.h"
#include "lattice/utils/buffer/buffer.h"
#include "lattice/utils/structs/row_arena.h"

namespace fhe {

using lattice::ErrEOF;
using lattice::Error;
using lattice::Errorf;
using lattice::Result;
using lattice::Unexpected;

namespace {

// Appends v as four bytes, least significant first: a width of 8 becomes 08 00 00 00, the opening
// of an 8-bit BitCiphertext's byte form.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Same little-endian framing over eight bytes, used for polynomial coefficients.
void putU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads four little-endian bytes at pos and advances pos by 4. With fewer than four left it
// returns EOF and leaves pos as it was. Callers keep pos at or below in.size(), so the unsigned
// difference cannot wrap.
Result<uint32_t> getU32(std::span<const uint8_t> in, size_t& pos) {
  if (in.size() - pos < 4) return Unexpected(ErrEOF());
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[pos + i]) << (8 * i);
  pos += 4;
  return v;
}

// Checks no bounds and does not move pos. The caller must already know that eight bytes remain, as
// deserializePoly does by comparing the coefficient count with the bytes left divided by 8.
uint64_t getU64Unchecked(std::span<const uint8_t> in, size_t pos) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(in[pos + i]) << (8 * i);
  return v;
}

// The value's own binary form is wrapped as one external value of the given stream type. The
// result is a self-describing stream that ReadExternal can take apart.
template <class T>
Result<std::vector<uint8_t>> marshalExternal(const objstream::Type* type, const T& value) {
  Result<std::vector<uint8_t>> bytes = value.MarshalBinary();
  if (!bytes) return bytes;
  return objstream::MarshalExternal(type, *bytes);
}

}  // namespace

// Bit ciphertext and public key.

Result<std::vector<uint8_t>> Ciphertext::MarshalBinary() const {
  // Only the RLWE part is written. It is tagged with the bit ciphertext type, so the stream is
  // longer than BinarySize, and streams can be concatenated and read one after another.
  return marshalExternal(streamtypes::BitCiphertextType(), static_cast<const lattice::rlwe::Ciphertext&>(*this));
}

// Decodes into a temporary and assigns it only after success, so a failed read leaves this
// ciphertext unchanged.
Error Ciphertext::UnmarshalBinary(std::span<const uint8_t> data) {
  Result<std::span<const uint8_t>> bytes = objstream::ReadExternal(data);
  if (!bytes) return bytes.error();
  lattice::rlwe::Ciphertext ct;
  if (Error e = ct.UnmarshalBinary(*bytes)) return e;
  static_cast<lattice::rlwe::Ciphertext&>(*this) = std::move(ct);
  return {};
}

// A public key without its RLWE key has no byte form; the error says so rather than writing an
// empty value.
Result<std::vector<uint8_t>> PublicKey::MarshalBinary() const {
  if (!PKLWE) return Unexpected(Errorf("serialize PKLWE: no key"));
  Result<std::vector<uint8_t>> out = marshalExternal(streamtypes::PublicKeyType(), *PKLWE);
  if (!out) return Unexpected(out.error().Wrapf("serialize PKLWE: %w"));
  return out;
}

// PKLWE is replaced only once the new key has decoded, so a failed read keeps the previous key.
Error PublicKey::UnmarshalBinary(std::span<const uint8_t> data) {
  Result<std::span<const uint8_t>> bytes = objstream::ReadExternal(data);
  if (!bytes) return bytes.error().Wrapf("deserialize PKLWE: %w");
  auto pk = std::make_shared<lattice::rlwe::PublicKey>();
  if (Error e = pk->UnmarshalBinary(*bytes)) return e.Wrapf("deserialize PKLWE: %w");
  PKLWE = std::move(pk);
  return {};
}

// BitCiphertext.

BitCiphertext::BitCiphertext(std::vector<Bit> bits, FheUintType fheType)
    : bits_(std::move(bits)), numBits_(static_cast<int>(bits_.size())), fheType_(fheType) {
  // Every slot must hold a ciphertext. At and MarshalBinary dereference bits without checking
  // them, so a null bit is refused here with a panic.
  for (const Bit& b : bits_) {
    if (!b) lattice::Panicf("fhe.BitCiphertext: a bit is missing");
  }
}

// The source is left with width 0 and type FheBool, so its width no longer claims bits it has
// given away.
BitCiphertext::BitCiphertext(BitCiphertext&& other) noexcept
    : bits_(std::move(other.bits_)),
      numBits_(std::exchange(other.numBits_, 0)),
      fheType_(std::exchange(other.fheType_, FheBool)) {}

BitCiphertext& BitCiphertext::operator=(BitCiphertext&& other) noexcept {
  // Without this test a self-move would set the width to 0 while the bits stay.
  if (this != &other) {
    bits_ = std::move(other.bits_);
    numBits_ = std::exchange(other.numBits_, 0);
    fheType_ = std::exchange(other.fheType_, FheBool);
  }
  return *this;
}

// An index outside the held bits panics with both numbers instead of reading past the vector.
const Ciphertext& BitCiphertext::At(int i) const {
  if (i < 0 || static_cast<size_t>(i) >= bits_.size()) {
    lattice::Panicf("fhe.BitCiphertext.At: bit %d is missing, the value holds %zu", i, bits_.size());
  }
  return *bits_[static_cast<size_t>(i)];
}

BitCiphertext WrapBoolCiphertext(Ciphertext ct) {
  return BitCiphertext({std::make_shared<const Ciphertext>(std::move(ct))}, FheBool);
}

// Layout: u32 width, one type byte, then for each bit a u32 length and that bit's stream form. A
// value with no bits is exactly five bytes, such as 00 00 00 00 C8.
Result<std::vector<uint8_t>> BitCiphertext::MarshalBinary() const {
  std::vector<uint8_t> out;
  putU32(out, static_cast<uint32_t>(numBits_));
  out.push_back(static_cast<uint8_t>(fheType_));
  for (size_t i = 0; i < bits_.size(); ++i) {
    Result<std::vector<uint8_t>> b = bits_[i]->MarshalBinary();
    if (!b) return Unexpected(b.error().Wrapf("bit %d: %w", static_cast<int>(i)));
    putU32(out, static_cast<uint32_t>(b->size()));
    out.insert(out.end(), b->begin(), b->end());
  }
  return out;
}

Error BitCiphertext::UnmarshalBinary(std::span<const uint8_t> data) {
  size_t pos = 0;
  Result<uint32_t> n = getU32(data, pos);
  if (!n) return n.error();
  if (pos == data.size()) return ErrEOF();
  // Any type byte is taken as it stands; only the bits are checked later, by Validate.
  fheType_ = static_cast<FheUintType>(data[pos++]);
  // Each bit takes at least its four length bytes.
  if (*n > (data.size() - pos) / 4) {
    return Errorf("bit count %u exceeds what the %zu bytes left can hold", *n, data.size() - pos);
  }
  // The slots are filled one by one: after an error the value holds the bits read so
  // far and says so in its width, never a missing bit.
  bits_.clear();
  // The bound above caps this at a quarter of the remaining bytes.
  bits_.reserve(*n);
  numBits_ = 0;
  for (uint32_t i = 0; i < *n; ++i) {
    Result<uint32_t> len = getU32(data, pos);
    if (!len) return len.error();
    // The length is checked against the bytes left before subspan, which would otherwise run past
    // the input.
    if (*len > data.size() - pos) return ErrEOF();
    auto bit = std::make_shared<Ciphertext>();
    if (Error e = bit->UnmarshalBinary(data.subspan(pos, *len))) return e.Wrapf("bit %d: %w", static_cast<int>(i));
    pos += *len;
    bits_.push_back(std::move(bit));
    // The width follows each successful push, keeping numBits_ equal to bits_.size() when a later
    // bit fails.
    numBits_ = static_cast<int>(bits_.size());
  }
  // Bytes after the last bit are not looked at.
  return {};
}

// A bit ciphertext must have degree 1 and be in NTT form. Each polynomial needs MaxLevelQ+1 rows
// of N words, and every word must be below that row's modulus. With PN10QP27 that is one row of
// 1024 words, each below 134215681.
Error ValidateCiphertext(const Parameters& params, const lattice::rlwe::Ciphertext& ct) {
  // Checked first: empty parameters hold no rings, so ParamsLWE below would have nothing to
  // compare against.
  if (detail::isEmpty(params)) {
    return Errorf("cannot validate: the parameters are empty (a default or moved-from value holds no rings)");
  }
  const lattice::rlwe::Parameters& p = params.ParamsLWE();
  if (!ct.MetaData) return Errorf("invalid bit ciphertext: no metadata");
  if (ct.Degree() != 1) return Errorf("invalid bit ciphertext: degree %d, not 1", ct.Degree());
  if (!ct.MetaData->IsNTT) return Errorf("invalid bit ciphertext: not in NTT form");
  const size_t rows = static_cast<size_t>(p.MaxLevelQ()) + 1;
  const size_t n = static_cast<size_t>(p.N());
  for (const lattice::ring::Poly& poly : ct.Value) {
    if (poly.Coeffs.size() != rows) {
      // A polynomial with no rows reports level -1; one with two rows reports level 1.
      return Errorf("invalid bit ciphertext: level %d, not %d", poly.Level(), p.MaxLevelQ());
    }
    for (size_t i = 0; i < rows; ++i) {
      const auto& row = poly.Coeffs[i];
      if (row.size() != n) return Errorf("invalid bit ciphertext: ring degree %zu, not %zu", row.size(), n);
      const uint64_t q = p.Q()[i];
      for (uint64_t w : row) {
        if (w >= q) return Errorf("invalid bit ciphertext: coefficient %llu not below the modulus %llu",
                                  static_cast<unsigned long long>(w), static_cast<unsigned long long>(q));
      }
    }
  }
  return {};
}

Error BitCiphertext::Validate(const Parameters& params) const {
  // A width that disagrees with the held bits is refused before any bit is checked.
  if (static_cast<size_t>(numBits_) != bits_.size()) {
    return Errorf("invalid BitCiphertext: width %d, but %zu bits", numBits_, bits_.size());
  }
  for (size_t i = 0; i < bits_.size(); ++i) {
    if (Error e = ValidateCiphertext(params, *bits_[i])) return e.Wrapf("bit %d: %w", static_cast<int>(i));
  }
  return {};
}

// Decoding and validation both have to pass; either error is returned, and no partly read value is
// handed out.
Result<BitCiphertext> ReadBitCiphertext(const Parameters& params, std::span<const uint8_t> data) {
  BitCiphertext out;
  if (Error e = out.UnmarshalBinary(data)) return Unexpected(e);
  if (Error e = out.Validate(params)) return Unexpected(e);
  return out;
}

// Test polynomials.

namespace detail {

// Must match serializePoly byte for byte: 4 for the row count, then per row 4 plus 8 per
// coefficient. Rows {1,2,3}, {} and {max} give 4+28+4+12 = 48.
size_t PolySize(const lattice::ring::Poly& p) {
  size_t n = 4;
  for (const auto& row : p.Coeffs) n += 4 + 8 * row.size();
  return n;
}

// Appends to out. On an error out may already hold part of the polynomial.
Error serializePoly(std::vector<uint8_t>& out, const lattice::ring::Poly& p) {
  if (p.Coeffs.size() > UINT32_MAX) return Errorf("%zu rows do not fit the row count", p.Coeffs.size());
  putU32(out, static_cast<uint32_t>(p.Coeffs.size()));
  for (const auto& row : p.Coeffs) {
    if (row.size() > UINT32_MAX) return Errorf("%zu coefficients do not fit the count", row.size());
    putU32(out, static_cast<uint32_t>(row.size()));
    for (uint64_t c : row) putU64(out, c);
  }
  return {};
}

// Advances pos past the polynomial and leaves any following bytes unread.
Result<lattice::ring::Poly> deserializePoly(std::span<const uint8_t> in, size_t& pos) {
  Result<uint32_t> rows = getU32(in, pos);
  if (!rows) return Unexpected(rows.error());
  // Each row takes at least its count.
  if (*rows > (in.size() - pos) / 4) return Unexpected(Errorf("row count %u exceeds the %zu bytes left", *rows, in.size() - pos));
  lattice::ring::Poly p;
  p.Coeffs.resize(*rows);
  for (auto& row : p.Coeffs) {
    Result<uint32_t> c = getU32(in, pos);
    if (!c) return Unexpected(c.error());
    // This check is what keeps getU64Unchecked inside the input.
    if (*c > (in.size() - pos) / 8) return Unexpected(ErrEOF());
    row.resize(*c);
    for (uint32_t j = 0; j < *c; ++j, pos += 8) row[j] = getU64Unchecked(in, pos);
  }
  return p;
}

}  // namespace detail

// Bootstrap key.

Result<std::vector<uint8_t>> BootstrapKey::MarshalBinary() const {
  if (!BRK) return Unexpected(Errorf("serialize BRK: no key set"));
  // Only an in-memory key set can be walked key by key here; any other kind of set is refused.
  auto set = std::dynamic_pointer_cast<const lattice::blindrot::MemBlindRotationEvaluationKeySet>(BRK);
  if (!set) return Unexpected(Errorf("serialize BRK: the key set is not held in memory"));
  const objstream::Type* type = streamtypes::BlindRotationKeySetType();
  objstream::Writer w;
  w.Describe(type);

  // The record is sized first so that the keys' bytes are written once, in place: the
  // key set is large (about 130 MB with PN10QP27).
  size_t length = 1;  // the closing 0
  // Per non-empty sequence: one byte plus the count's size. Per key: its length prefix plus
  // BinarySize bytes. putKeys must write exactly this, and the check after rec.End compares the
  // two.
  auto sizeOf = [&](const auto& keys) -> Error {
    if (keys.empty()) return {};  // empty sequences are not written
    length += 1 + objstream::UintSize(keys.size());
    for (const auto& k : keys) {
      if (!k) return Errorf("a key is missing");
      const auto n = static_cast<uint64_t>(k->BinarySize());
      length += objstream::UintSize(n) + n;
    }
    return {};
  };
  // Same order as putKeys: rotation keys are member 0, automorphism keys member 1.
  if (Error e = sizeOf(set->BlindRotationKeys)) return Unexpected(e.Wrapf("serialize BRK: %w"));
  if (Error e = sizeOf(set->AutomorphismKeys)) return Unexpected(e.Wrapf("serialize BRK: %w"));

  // UnmarshalBinary reads the polynomials in this same order. TestPolyXOR is not written and comes
  // back empty.
  const std::pair<const char*, const lattice::ring::Poly*> polys[] = {
      {"TestPolyAND", &TestPolyAND},
      {"TestPolyOR", &TestPolyOR},
      {"TestPolyNAND", &TestPolyNAND},
      {"TestPolyNOR", &TestPolyNOR},
  };
  size_t polyBytes = 0;
  for (const auto& entry : polys) polyBytes += detail::PolySize(*entry.second);

  std::vector<uint8_t>& body = w.BeginValue(type, length, polyBytes);
  const size_t start = body.size();
  objstream::RecordEncoder rec(body);
  auto putKeys = [&](int member, const auto& keys) -> Error {
    if (keys.empty()) return {};
    objstream::PutUint(rec.Member(member), keys.size());
    for (const auto& k : keys) {
      // Each key writes straight into the output (no copy of its own bytes).
      const auto n = static_cast<size_t>(k->BinarySize());
      // The length prefix is written first. body is resized before the buffer is made over its
      // span, because resizing may move the storage.
      objstream::PutUint(body, n);
      const size_t at = body.size();
      body.resize(at + n);
      lattice::buffer::Buffer b = lattice::buffer::NewBuffer(std::span<uint8_t>(body).subspan(at, n));
      if (lattice::Error e = k->WriteTo(static_cast<lattice::buffer::Writer&>(b)).err) return e;
      // A key that writes fewer or more bytes than BinarySize would make its length prefix wrong
      // for the reader.
      if (b.WriteOffset() != n) return Errorf("a key wrote %zu bytes, not %zu", b.WriteOffset(), n);
    }
    return {};
  };
  if (Error e = putKeys(0, set->BlindRotationKeys)) return Unexpected(e.Wrapf("serialize BRK: %w"));
  if (Error e = putKeys(1, set->AutomorphismKeys)) return Unexpected(e.Wrapf("serialize BRK: %w"));
  rec.End();
  if (body.size() - start != length) return Unexpected(Errorf("serialize BRK: a key wrote %zu bytes, not %zu", body.size() - start, length));
  // The polynomials follow the object stream in plain framing, outside any stream value.
  std::vector<uint8_t> out = w.Take();
  for (const auto& [name, poly] : polys) {
    if (Error e = detail::serializePoly(out, *poly)) return Unexpected(e.Wrapf("serialize %s: %w", name));
  }
  return out;
}

namespace {

// Fills one sequence member of the key set from its encoded elements.
template <class Key>
Error readKeys(objstream::Decoder& d, std::vector<std::shared_ptr<Key>>& keys) {
  // Each element takes at least its length byte.
  Result<uint64_t> n = d.Count(1);
  if (!n) return n.error();
  keys.clear();  // no reserve: a key pointer is larger than the byte that counts it
  // Each key is appended only after it decodes. On an error the vector holds the keys read so far.
  for (uint64_t i = 0; i < *n; ++i) {
    Result<std::span<const uint8_t>> b = d.LengthPrefixed();
    if (!b) return b.error();
    auto k = std::make_shared<Key>();
    if (Error e = k->UnmarshalBinary(*b)) return e;
    keys.push_back(std::move(k));
  }
  return {};
}

// Reads one value, which must be a record. Its members are known by name through the definitions:
// the two key sequences are read at most once each, and any other member is skipped by its
// definition.
Error readKeySet(objstream::Reader& r, lattice::blindrot::MemBlindRotationEvaluationKeySet& set) {
  // The keys' rows share a few large blocks, as when the keys are generated.
  lattice::structs::RowArena rows;
  lattice::structs::RowArena::Scope scope(rows);
  Result<objstream::ValueMessage> v = r.NextValue();
  if (!v) return v.error();
  const objstream::Definition& def = *v->def;
  if (def.kind != objstream::DefKind::Record) {
    return Errorf("objstream: value of type %lld is not a record", static_cast<long long>(v->number));
  }
  objstream::RecordDecoder rec(v->body, static_cast<int>(def.members.size()));
  bool seenRotation = false, seenAutomorphism = false;
  for (;;) {
    Result<int> m = rec.Next();
    if (!m) return m.error();
    // A negative member index marks the end of the record.
    if (*m < 0) break;
    const auto& [name, number] = def.members[static_cast<size_t>(*m)];
    bool* seen = name == streamtypes::BlindRotationKeysMember   ? &seenRotation
                 : name == streamtypes::AutomorphismKeysMember ? &seenAutomorphism
                                                                : nullptr;
    if (!seen) {
      // A member this version does not hold: passed over by its definition.
      if (Error e = r.Skip(v->body, number)) return e;
      continue;
    }
    // A repeated sequence would silently replace keys already read, so it is refused.
    if (*seen) return Errorf("objstream: member %s given twice", name.c_str());
    *seen = true;
    const objstream::Definition* seq = r.Find(number);
    const objstream::Definition* elem = seq && seq->kind == objstream::DefKind::Sequence ? r.Find(seq->elem) : nullptr;
    // The element type is checked before reading, because readKeys takes each element as a
    // length-prefixed external value.
    if (!elem || !elem->External()) {
      return Errorf("objstream: member %s is not a sequence of external values", name.c_str());
    }
    Error e = seen == &seenRotation ? readKeys(v->body, set.BlindRotationKeys) : readKeys(v->body, set.AutomorphismKeys);
    if (e) return e.Wrapf("%s: %w", name.c_str());
  }
  // The record must use up its value exactly; leftover bytes are an error rather than ignored.
  if (!v->body.Done()) return Errorf("objstream: bytes after the key set");
  return {};
}

}  // namespace

Error BootstrapKey::UnmarshalBinary(std::span<const uint8_t> data) {
  objstream::Reader r(data);
  auto set = std::make_shared<lattice::blindrot::MemBlindRotationEvaluationKeySet>();
  if (Error e = readKeySet(r, *set)) return e.Wrapf("deserialize BRK: %w");
  set->Prepare();
  // BRK is set before the polynomials are read, so a later polynomial failure leaves the new key
  // set in place.
  BRK = std::move(set);

  // The polynomials start right where the object stream ended. Bytes after TestPolyNOR are
  // ignored.
  size_t pos = r.Consumed();
  const std::pair<const char*, lattice::ring::Poly*> polys[] = {
      {"TestPolyAND", &TestPolyAND},
      {"TestPolyOR", &TestPolyOR},
      {"TestPolyNAND", &TestPolyNAND},
      {"TestPolyNOR", &TestPolyNOR},
  };
  for (const auto& [name, poly] : polys) {
    Result<lattice::ring::Poly> p = detail::deserializePoly(data, pos);
    if (!p) {
      *poly = lattice::ring::Poly();
      return p.error().Wrapf("deserialize %s: %w", name);
    }
    *poly = std::move(*p);
  }
  return {};
}

}  // namespace fhe
