// How the writer sees an in-memory type: its kind, its declared name, whether it is
// written in an external form of its own, and the parts (members, element) that the
// stream describes depth first. Types are built once and live for the whole process;
// the registry numbers them by identity, so each type must be described by exactly one
// object (PointerTo interns its results for that reason).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace fhe::objstream {

enum class Kind { Bool, Int, Uint, Float, Bytes, Text, Complex, Pointer, Record, Sequence, Array, Map };

// The external forms keep their definition-record member indices.
enum class External { None = -1, OwnEncoder = 4, Binary = 5, TextForm = 6 };

class Type;

struct Member {
  std::string name;
  const Type* type;
};

class Type {
 public:
  Kind kind = Kind::Record;
  // Declared name; empty for pointers and for unnamed sequences, arrays and maps.
  std::string name;
  // The spelling of an unnamed type when a record member refers to it.
  std::string spelled;
  External external = External::None;
  std::vector<Member> members;  // Record: the public members, in declaration order
  const Type* elem = nullptr;   // Pointer, Sequence, Array, Map
  const Type* key = nullptr;    // Map
  int64_t length = 0;           // Array

  bool IsExternal() const { return external != External::None; }
  // The type behind any number of pointers.
  const Type* Base() const;
};

const Type* BoolType();
const Type* IntType();
const Type* UintType();
const Type* FloatType();
const Type* BytesType();
const Type* TextType();

// New process-lifetime types. Members may be set after creation (for types that refer
// to each other) through the returned pointer.
Type* NewRecord(std::string name, External external = External::None);
Type* NewExternal(std::string name, External external, const Type* underlying = nullptr);
const Type* SequenceOf(const Type* elem, std::string spelled);
const Type* ArrayOf(const Type* elem, int64_t length, std::string spelled);
const Type* MapOf(const Type* key, const Type* elem, std::string spelled);
// One object per pointee: a pointer to an external type is external too.
const Type* PointerTo(const Type* t);

}  // namespace fhe::objstream
