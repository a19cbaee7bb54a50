/*
 * Builds the in-memory type descriptions the writer and registry work from. Every type is
 * allocated once and never freed, and leak records each one in a process-wide list under a mutex.
 * The basic types are function-local statics, so each call returns the same object. PointerTo
 * interns its results by pointee, so the registry, which keys on identity, sees one pointer type
 * per pointee.
 */
#include "fhe/objstream/type.h"

#include <map>
#include <memory>
#include <mutex>

namespace fhe::objstream {

namespace {

// Types live for the process; the list keeps every one reachable, also those made only
// to be copied (the underlying forms NewExternal takes).
Type* leak(Type t) {
  static std::mutex mu;
  static auto* all = new std::vector<const Type*>();
  // The object is made before the lock is taken. Only the push onto the shared list is serialised.
  Type* p = new Type(std::move(t));
  std::lock_guard lock(mu);
  all->push_back(p);
  return p;
}

const Type* basic(Kind k) {
  Type t;
  t.kind = k;
  return leak(std::move(t));
}

}  // namespace

const Type* Type::Base() const {
  const Type* t = this;
  while (t->kind == Kind::Pointer) t = t->elem;
  return t;
}

const Type* BoolType() {
  static const Type* t = basic(Kind::Bool);
  return t;
}
const Type* IntType() {
  static const Type* t = basic(Kind::Int);
  return t;
}
const Type* UintType() {
  static const Type* t = basic(Kind::Uint);
  return t;
}
const Type* FloatType() {
  static const Type* t = basic(Kind::Float);
  return t;
}
const Type* BytesType() {
  static const Type* t = basic(Kind::Bytes);
  return t;
}
const Type* TextType() {
  static const Type* t = basic(Kind::Text);
  return t;
}

Type* NewRecord(std::string name, External external) {
  Type t;
  t.kind = Kind::Record;
  t.name = std::move(name);
  t.external = external;
  return leak(std::move(t));
}

Type* NewExternal(std::string name, External external, const Type* underlying) {
  Type t;
  // The copy takes the underlying type's kind, members, element and length. Only name and external
  // are then overwritten.
  if (underlying) t = *underlying;
  else t.kind = Kind::Record;
  t.name = std::move(name);
  t.external = external;
  return leak(std::move(t));
}

const Type* SequenceOf(const Type* elem, std::string spelled) {
  Type t;
  t.kind = Kind::Sequence;
  t.elem = elem;
  t.spelled = std::move(spelled);
  return leak(std::move(t));
}

const Type* ArrayOf(const Type* elem, int64_t length, std::string spelled) {
  Type t;
  t.kind = Kind::Array;
  t.elem = elem;
  t.length = length;
  t.spelled = std::move(spelled);
  return leak(std::move(t));
}

const Type* MapOf(const Type* key, const Type* elem, std::string spelled) {
  Type t;
  t.kind = Kind::Map;
  t.key = key;
  t.elem = elem;
  t.spelled = std::move(spelled);
  return leak(std::move(t));
}

const Type* PointerTo(const Type* pointee) {
  static std::mutex mu;
  static std::map<const Type*, const Type*> interned;
  std::lock_guard lock(mu);
  // Without interning, two PointerTo calls on the same pointee would be two registry keys and
  // would be numbered twice.
  auto it = interned.find(pointee);
  if (it != interned.end()) return it->second;
  Type t;
  t.kind = Kind::Pointer;
  t.elem = pointee;
  // A pointer to an external type is itself external, which makes Writer::Describe and
  // Registry::InfoFor treat it apart from its pointee.
  t.external = pointee->external;
  // For example, PointerTo on the record Inner is spelled "*Inner", and a pointer to an unnamed
  // sequence takes the sequence's spelling after the star.
  t.spelled = "*" + (pointee->name.empty() ? pointee->spelled : pointee->name);
  const Type* p = leak(std::move(t));
  interned.emplace(pointee, p);
  return p;
}

}  // namespace fhe::objstream
