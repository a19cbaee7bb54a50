// The error model shared by every layer of the library.
//
//  - Error: a value holding a message; a default-constructed Error means "no error".
//    Wrapping ("bootstrap: %w") makes a new Error whose text is the formatted prefix
//    with the cause's text in place of %w; the innermost cause is remembered so that
//    callers can ask whether an error is, at its root, a given sentinel (EOF).
//  - Result<T>: either a value or an Error.
//  - IOResult: what codec operations return, the byte count together with an Error.
//  - Panic: the one exception type for programming errors ("stops the program with a
//    message"). Library code never catches it.
//
// Error, Result and IOResult are [[nodiscard]]: a caller checks the error, or casts it
// to void with the reason it may be dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace lattice {

namespace detail {

// Reached only when a format does not match its arguments: the compiler then names it
// in the error of the consteval check.
void formatDoesNotMatchItsArguments();

// The printf directives of format checked against the argument types, at compile time,
// with %w (the wrapped cause, at most once, no argument) allowed when wrap is set.
template <typename T>
consteval bool isIntegerArg() {
  return std::is_integral_v<T> || std::is_enum_v<T>;
}

template <bool wrap, typename... Args>
consteval void checkFormat(const char* f) {
  constexpr size_t count = sizeof...(Args);
  // Per argument: 'i' integer (with its size), 'f' floating, 's' C string, 'p' pointer.
  constexpr char kinds[count + 1] = {(std::is_same_v<std::decay_t<Args>, const char*> ||
                                              std::is_same_v<std::decay_t<Args>, char*>
                                          ? 's'
                                      : std::is_floating_point_v<std::decay_t<Args>> ? 'f'
                                      : isIntegerArg<std::decay_t<Args>>()           ? 'i'
                                      : std::is_pointer_v<std::decay_t<Args>> ||
                                              std::is_null_pointer_v<std::decay_t<Args>>
                                          ? 'p'
                                          : '?')...,
                                     0};
  constexpr size_t sizes[count + 1] = {sizeof(std::decay_t<Args>)..., 0};
  size_t arg = 0;
  bool wrapped = false;
  auto take = [&](char kind, size_t size) {
    if (arg >= count || kinds[arg] != kind) formatDoesNotMatchItsArguments();
    // Integers promote to int; longer ones need the length modifier of their size.
    if (kind == 'i' && (size <= 4 ? sizes[arg] > 4 : sizes[arg] != size)) formatDoesNotMatchItsArguments();
    ++arg;
  };
  for (const char* p = f; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    if (*p == 'w') {
      if (!wrap || wrapped) formatDoesNotMatchItsArguments();
      wrapped = true;
      continue;
    }
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0' || *p == '\'') ++p;
    if (*p == '*') {
      take('i', 4);
      ++p;
    }
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        take('i', 4);
        ++p;
      }
      while (*p >= '0' && *p <= '9') ++p;
    }
    size_t size = 4;
    bool longDouble = false;
    if (*p == 'h') {
      ++p;
      if (*p == 'h') ++p;
    } else if (*p == 'l') {
      size = sizeof(long);
      ++p;
      if (*p == 'l') {
        size = sizeof(long long);
        ++p;
      }
    } else if (*p == 'z' || *p == 'j' || *p == 't') {
      size = 8;
      ++p;
    } else if (*p == 'L') {
      longDouble = true;
      ++p;
    }
    switch (*p) {
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'c':
        take('i', size);
        break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        if (arg < count && longDouble != (sizes[arg] == sizeof(long double))) formatDoesNotMatchItsArguments();
        take('f', 0);
        break;
      case 's':
        take('s', 0);
        break;
      case 'p':
        take('p', 0);
        break;
      default:
        formatDoesNotMatchItsArguments();
    }
  }
  if (arg != count) formatDoesNotMatchItsArguments();
}

// A format literal checked against the argument types when the call is compiled.
template <bool wrap, typename... Args>
struct CheckedFormat {
  consteval CheckedFormat(const char* f) : text(f) {
    checkFormat<wrap, Args...>(f);
  }
  const char* text;
};

}  // namespace detail

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message);

  // True when this value holds an error.
  explicit operator bool() const { return state_ != nullptr; }
  bool ok() const { return state_ == nullptr; }

  // The full text; empty when there is no error.
  const std::string& Message() const;
  // The text of the innermost cause (the text itself for an unwrapped error).
  const std::string& Root() const;

  // Whether this error wraps, at its root, an error with the same text as target.
  bool Is(const Error& target) const;

  // Makes a new error "<formatted>" where the %w of format is replaced by this error's
  // text and the other directives are printf's, checked against args when compiled.
  template <typename... Args>
  Error Wrapf(detail::CheckedFormat<true, std::type_identity_t<Args>...> format, Args&&... args) const;

  friend bool operator==(const Error& a, const Error& b) { return a.Message() == b.Message(); }

 private:
  struct State {
    std::string message;
    std::string root;
  };
  Error(std::string message, std::string root);
  std::shared_ptr<const State> state_;

  friend Error wrapError(const Error& cause, std::string message);
};

// printf-style formatting into a std::string (the format checked when compiled).
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A new error from a printf-style format (checked when compiled).
Error Errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sprintf of a format made at run time (Wrapf's, after %w is replaced).
std::string sprintfUnchecked(const char* format, ...);

Error wrapError(const Error& cause, std::string message);
std::string replaceWrapVerb(const char* format, const std::string& cause);

template <typename... Args>
Error Error::Wrapf(detail::CheckedFormat<true, std::type_identity_t<Args>...> format, Args&&... args) const {
  // %w is replaced first, escaping any '%' of the cause so that printf leaves it alone.
  std::string escaped;
  for (char c : Message()) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  std::string f = replaceWrapVerb(format.text, escaped);
  return wrapError(*this, sprintfUnchecked(f.c_str(), std::forward<Args>(args)...));
}

// The end-of-input sentinel, "EOF".
const Error& ErrEOF();

// std::expected<T, Error> under a name of its own: an alias cannot carry [[nodiscard]]
// (GCC ignores the attribute there), a class derived from it can, with every one of
// its constructors and assignments.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  using std::expected<T, Error>::operator=;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}
};

inline std::unexpected<Error> Unexpected(Error e) { return std::unexpected<Error>(std::move(e)); }

// The result of a codec operation: the number of bytes written or consumed, and an
// error (empty on success).
struct [[nodiscard]] IOResult {
  int64_t n = 0;
  Error err;
};

// Thrown for misuse that only a programming error can cause. Carries the exact message.
class Panic : public std::logic_error {
 public:
  explicit Panic(const std::string& message) : std::logic_error(message) {}
};

[[noreturn]] void Panicf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lattice
