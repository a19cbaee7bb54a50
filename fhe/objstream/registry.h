// The process's type numbering. A type gets its number the first time any stream of the
// process needs to describe it, counting up from 64, and keeps it for the life of the
// process; streams differ only in which definitions they repeat.
//
// Numbering order: a record is numbered before its members; a sequence, array or map
// after its element (and key). An external type reached through a pointer is numbered
// twice when first described: the pointee's number is the one the stream defines and
// its values use, and the pointer's own number goes into the definition's common part.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fhe/objstream/definition.h"
#include "fhe/objstream/type.h"

namespace fhe::objstream {

class Registry {
 public:
  // What a stream writes for a type: the number defined and its definition.
  struct Info {
    int64_t number = 0;
    Definition def;
  };

  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The one registry every stream of this process uses.
  static Registry& Process();

  // The number of a type described at this point (basic types have fixed numbers).
  int64_t NumberOf(const Type* t);
  // The definition a stream writes for t (not for basic types). Safe from any thread.
  Info InfoFor(const Type* t);

 private:
  struct Entry {
    int64_t number = 0;
    std::string name;
    Definition def;
  };
  Entry& entryFor(const Type* t, const std::string& name);
  int64_t numberOf(const Type* t, const std::string& name);

  std::mutex mu_;
  int64_t next_ = FirstUserNumber;
  std::map<const Type*, std::unique_ptr<Entry>> entries_;
  std::map<const Type*, Info> infos_;
};

// Number of a basic type, 0 for any other.
int64_t BasicNumber(const Type* t);

}  // namespace fhe::objstream
