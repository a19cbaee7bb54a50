#include "fhe/objstream/registry.h"

namespace fhe::objstream {

Registry& Registry::Process() {
  static Registry* r = new Registry();  // outlives every static that writes streams
  return *r;
}

int64_t BasicNumber(const Type* t) {
  switch (t->Base()->kind) {
    case Kind::Bool: return BoolNumber;
    case Kind::Int: return IntNumber;
    case Kind::Uint: return UintNumber;
    case Kind::Float: return FloatNumber;
    case Kind::Bytes: return BytesNumber;
    case Kind::Text: return TextNumber;
    case Kind::Complex: return ComplexNumber;
    default: return 0;
  }
}

namespace {

// The name a type is given when it is first numbered through a record member: its
// declared name, else its spelling.
std::string memberHint(const Type* t) {
  const Type* b = t->Base();
  return b->name.empty() ? b->spelled : b->name;
}

DefKind kindOf(const Type* t) {
  if (t->IsExternal()) return static_cast<DefKind>(static_cast<int>(t->external));
  switch (t->kind) {
    case Kind::Array: return DefKind::Array;
    case Kind::Sequence: return DefKind::Sequence;
    case Kind::Map: return DefKind::Map;
    default: return DefKind::Record;
  }
}

}  // namespace

// Entries are keyed by the type itself: a base type, or an external pointer type.
Registry::Entry& Registry::entryFor(const Type* t, const std::string& name) {
  auto it = entries_.find(t);
  if (it != entries_.end()) return *it->second;
  Entry& e = *entries_.emplace(t, std::make_unique<Entry>()).first->second;
  e.name = name;
  e.def.kind = kindOf(t);
  if (t->IsExternal() || t->kind == Kind::Record) {
    e.number = next_++;
    e.def.common = {name, e.number};
    if (!t->IsExternal()) {
      for (const Member& m : t->members) {
        e.def.members.emplace_back(m.name, numberOf(m.type, memberHint(m.type)));
      }
    }
    return e;
  }
  switch (t->kind) {
    case Kind::Sequence:
      e.def.elem = numberOf(t->elem, t->elem->name);
      break;
    case Kind::Array:
      e.def.elem = numberOf(t->elem, "");
      e.def.length = t->length;
      break;
    case Kind::Map:
      e.def.key = numberOf(t->key, "");
      e.def.elem = numberOf(t->elem, "");
      break;
    default:
      break;
  }
  e.number = next_++;
  e.def.common = {name, e.number};
  return e;
}

int64_t Registry::numberOf(const Type* t, const std::string& name) {
  if (int64_t n = BasicNumber(t)) return n;
  return entryFor(t->Base(), name).number;
}

int64_t Registry::NumberOf(const Type* t) { return InfoFor(t).number; }

Registry::Info Registry::InfoFor(const Type* t) {
  std::lock_guard lock(mu_);
  if (int64_t n = BasicNumber(t)) return {n, {}};
  const Type* key = t->IsExternal() ? t : t->Base();
  auto it = infos_.find(key);
  if (it != infos_.end()) return it->second;
  Info info;
  info.number = numberOf(key, key->name);
  if (key->IsExternal()) {
    // For a pointer this is a second entry of its own; for a value, the same one.
    const Entry& common = entryFor(key, key->name);
    info.def.kind = kindOf(key);
    info.def.common = {common.name, common.number};
  } else {
    info.def = entryFor(key, key->name).def;
  }
  infos_.emplace(key, info);
  return info;
}

}  // namespace fhe::objstream
