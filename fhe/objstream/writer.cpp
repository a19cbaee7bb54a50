/*
 * Writes a stream as length-prefixed messages. Describe walks a type depth first, and each type
 * not yet sent gets its definition from the registry. Then one of ExternalValue, Value or
 * BeginValue appends the single value message. sent_ is per writer, so every stream repeats the
 * definitions it needs.
 */
#include "fhe/objstream/writer.h"

namespace fhe::objstream {

void Writer::message(std::span<const uint8_t> content) {
  PutUint(out_, content.size());
  out_.insert(out_.end(), content.begin(), content.end());
}

void Writer::Describe(const Type* t) {
  // An external type, including a pointer to one, is described even when its base is a basic kind.
  if (t->IsExternal()) {
    describeActual(t, t->Base());
    return;
  }
  const Type* b = t->Base();
  switch (b->kind) {
    case Kind::Record:
    case Kind::Sequence:
    case Kind::Array:
    case Kind::Map:
      describeActual(t, b);
      return;
    default:
      return;  // basic types and byte sequences are predefined
  }
}

void Writer::describeActual(const Type* t, const Type* actual) {
  // Checking and inserting before the recursion stops types that reach themselves through members.
  // The check on actual also makes a pointer and its pointee share one definition.
  if (sent_.contains(actual)) return;
  // The info comes from t, not actual, so an external pointer's definition carries the pointer's
  // own number in its common part.
  Registry::Info info = registry_.InfoFor(t);
  message(EncodeDefinition(info.number, info.def));
  sent_.insert(actual);
  sent_.insert(t);
  // The parts are described also for a type written in external form.
  switch (actual->kind) {
    case Kind::Record:
      for (const Member& m : actual->members) Describe(m.type);
      break;
    case Kind::Sequence:
    case Kind::Array:
      Describe(actual->elem);
      break;
    case Kind::Map:
      Describe(actual->key);
      Describe(actual->elem);
      break;
    default:
      break;
  }
}

void Writer::ExternalValue(const Type* t, std::span<const uint8_t> bytes) {
  // Header and bytes go straight to the output: key bytes are large.
  std::vector<uint8_t> head;
  PutInt(head, NumberOf(t));
  head.push_back(0);
  PutUint(head, bytes.size());
  // The message length counts the header and the bytes. The bytes are copied once, straight into
  // out_.
  PutUint(out_, head.size() + bytes.size());
  out_.insert(out_.end(), head.begin(), head.end());
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void Writer::Value(const Type* t, std::span<const uint8_t> encoded) {
  BeginValue(t, encoded.size()).insert(out_.end(), encoded.begin(), encoded.end());
}

std::vector<uint8_t>& Writer::BeginValue(const Type* t, size_t encodedLength, size_t trailing) {
  std::vector<uint8_t> head;
  PutInt(head, NumberOf(t));
  PutUint(out_, head.size() + encodedLength);
  out_.insert(out_.end(), head.begin(), head.end());
  // The caller must append exactly encodedLength bytes, or the length prefix already written will
  // not match the message.
  out_.reserve(out_.size() + encodedLength + trailing);
  return out_;
}

std::vector<uint8_t> MarshalExternal(const Type* t, std::span<const uint8_t> bytes, Registry& registry) {
  Writer w(registry);
  w.Describe(t);
  w.ExternalValue(t, bytes);
  return w.Take();
}

}  // namespace fhe::objstream
