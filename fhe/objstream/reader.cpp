/*
 * Reads a stream of length-prefixed messages. Messages with a negative number register a
 * definition in defs_ and the loop goes on, so NextValue returns only the next value message, with
 * its definition and a decoder over its body. Skip walks a value's bytes recursively by type
 * number, up to maxDepth. ExternalBytes unwraps an external value's body, and ReadExternal does
 * both steps for one external value at the start of a buffer.
 */
#include "fhe/objstream/reader.h"

namespace fhe::objstream {

namespace {
template <typename T>
Error errorOf(const Result<T>& r) {
  // On success it returns an empty Error, which Skip's callers test as false in their if
  // statements.
  return r ? Error() : r.error();
}
}  // namespace

using lattice::Errorf;
using lattice::Unexpected;

Result<ValueMessage> Reader::NextValue() {
  for (;;) {
    auto len = in_.Uint();
    if (!len) return Unexpected(len.error());
    // A zero-length message cannot hold its type number.
    if (*len == 0) return Unexpected(Errorf("objstream: empty message"));
    if (*len > in_.Remaining()) {
      // A cut stream ends in EOF like every other short read.
      return Unexpected(lattice::ErrEOF().Wrapf("objstream: message length %llu exceeds the %zu bytes left: %w",
                                                static_cast<unsigned long long>(*len), in_.Remaining()));
    }
    // Take cannot fail after the length check. msg is confined to this message, so reads of its
    // body cannot run into the next one.
    Decoder msg(*in_.Take(*len));
    auto num = msg.Int();
    if (!num) return Unexpected(num.error().Wrapf("objstream: malformed message: %w"));
    if (*num < 0) {
      // INT64_MIN has no positive negation in int64_t.
      if (*num == INT64_MIN) return Unexpected(Errorf("objstream: malformed message: type number out of range"));
      int64_t n = -*num;
      // Numbers below 64 are refused, so a stream cannot redefine the predefined types.
      if (n < FirstUserNumber) return Unexpected(Errorf("objstream: type number %lld is reserved", static_cast<long long>(n)));
      if (defs_.contains(n)) return Unexpected(Errorf("objstream: type %lld defined twice", static_cast<long long>(n)));
      if (defs_.size() >= limits_.maxDefinitions) {
        return Unexpected(Errorf("objstream: more than %zu definitions", limits_.maxDefinitions));
      }
      auto def = DecodeDefinition(msg);
      if (!def) return Unexpected(def.error().Wrapf("objstream: malformed definition of type %lld: %w", static_cast<long long>(n)));
      // The definition must use up its whole message.
      if (!msg.Done()) return Unexpected(Errorf("objstream: malformed definition of type %lld: trailing bytes", static_cast<long long>(n)));
      defs_.emplace(n, std::move(*def));
      continue;
    }
    if (*num == 0) return Unexpected(Errorf("objstream: malformed message: type number 0"));
    const Definition* def = Find(*num);
    if (!def) return Unexpected(Errorf("objstream: value of undefined type %lld", static_cast<long long>(*num)));
    // The body decoder starts just after the type number.
    return ValueMessage{*num, def, msg};
  }
}

const Definition* Reader::Find(int64_t number) const {
  auto it = defs_.find(number);
  return it == defs_.end() ? nullptr : &it->second;
}

Error Reader::Skip(Decoder& d, int64_t number, int depth) const {
  if (depth > limits_.maxDepth) return Errorf("objstream: values nested deeper than %d", limits_.maxDepth);
  // Bool, Int, Uint and Float are one unsigned each, Bytes and Text are length-prefixed, and
  // Complex is two unsigned values. Any other number is looked up in defs_.
  switch (number) {
    case BoolNumber:
    case IntNumber:
    case UintNumber:
    case FloatNumber:
      return errorOf(d.Uint());
    case BytesNumber:
    case TextNumber:
      return errorOf(d.LengthPrefixed());
    case ComplexNumber: {
      if (auto re = d.Uint(); !re) return re.error();
      return errorOf(d.Uint());
    }
    default:
      break;
  }
  const Definition* def = Find(number);
  if (!def) return Errorf("objstream: value of undefined type %lld", static_cast<long long>(number));
  if (def->External()) return errorOf(d.LengthPrefixed());
  switch (def->kind) {
    case DefKind::Record: {
      // Member indices are positions in def->members, and RecordDecoder keeps every index within
      // that list.
      RecordDecoder r(d, static_cast<int>(def->members.size()));
      for (;;) {
        auto m = r.Next();
        if (!m) return m.error();
        if (*m < 0) return Error();
        if (Error e = Skip(d, def->members[*m].second, depth + 1)) return e;
      }
    }
    case DefKind::Sequence:
    case DefKind::Array:
    case DefKind::Map: {
      // Every element takes at least one byte, so the count is bounded by the input.
      auto n = d.Count(def->kind == DefKind::Map ? 2 : 1);
      if (!n) return n.error();
      for (uint64_t i = 0; i < *n; ++i) {
        if (def->kind == DefKind::Map) {
          if (Error e = Skip(d, def->key, depth + 1)) return e;
        }
        if (Error e = Skip(d, def->elem, depth + 1)) return e;
      }
      return Error();
    }
    default:
      return Errorf("objstream: cannot pass over a value of type %lld", static_cast<long long>(number));
  }
}

Result<std::span<const uint8_t>> ExternalBytes(ValueMessage& v) {
  if (!v.def->External()) {
    return Unexpected(Errorf("objstream: value of type %lld is not an external value", static_cast<long long>(v.number)));
  }
  // The body's first unsigned must be 0, then the length-prefixed bytes, with nothing after them.
  auto delta = v.body.Uint();
  if (!delta) return Unexpected(delta.error().Wrapf("objstream: malformed external value: %w"));
  if (*delta != 0) return Unexpected(Errorf("objstream: malformed external value: delta %llu", static_cast<unsigned long long>(*delta)));
  auto bytes = v.body.LengthPrefixed();
  if (!bytes) return Unexpected(bytes.error().Wrapf("objstream: malformed external value: %w"));
  if (!v.body.Done()) return Unexpected(Errorf("objstream: malformed external value: trailing bytes"));
  return bytes;
}

Result<std::span<const uint8_t>> ReadExternal(std::span<const uint8_t> in, size_t* consumed) {
  // A fresh Reader, so any definition the value needs must come earlier in the same buffer.
  Reader r(in);
  auto v = r.NextValue();
  if (!v) return Unexpected(v.error());
  auto bytes = ExternalBytes(*v);
  // consumed is written only on success and left untouched on failure.
  if (bytes && consumed) *consumed = r.Consumed();
  return bytes;
}

}  // namespace fhe::objstream
