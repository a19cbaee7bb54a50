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
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace lattice {

class Error {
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

  // Makes a new error "<formatted>" where the first %w of format is replaced by this
  // error's text and the other directives are printf's.
  template <typename... Args>
  Error Wrapf(const char* format, Args&&... args) const;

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

// printf-style formatting into a std::string.
std::string Sprintf(const char* format, ...);

// A new error from a printf-style format.
template <typename... Args>
Error Errorf(const char* format, Args&&... args) {
  return Error(Sprintf(format, std::forward<Args>(args)...));
}

Error wrapError(const Error& cause, std::string message);
std::string replaceWrapVerb(const char* format, const std::string& cause);

template <typename... Args>
Error Error::Wrapf(const char* format, Args&&... args) const {
  // %w is replaced first, escaping any '%' of the cause so that printf leaves it alone.
  std::string escaped;
  for (char c : Message()) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  std::string f = replaceWrapVerb(format, escaped);
  return wrapError(*this, Sprintf(f.c_str(), std::forward<Args>(args)...));
}

// The end-of-input sentinel, "EOF".
const Error& ErrEOF();

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Unexpected(Error e) { return std::unexpected<Error>(std::move(e)); }

// The result of a codec operation: the number of bytes written or consumed, and an
// error (empty on success).
struct IOResult {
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
