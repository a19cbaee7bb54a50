/*
 * Formats printf-style text and builds the Error values declared in the header. Every formatter
 * funnels into vformat. An Error shares one immutable State holding its full text and its root
 * text, and wrapping copies the cause's root into a new State, so Is still finds a sentinel
 * through any number of wraps.
 */
#include "lattice/utils/errors.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "lattice/utils/fp_env.h"

namespace lattice {

namespace {
std::string vformat(const char* format, va_list args) {
  // Numbers in texts as round to nearest writes them, whatever the caller's mode.
  const fpenv::TextScope text;
  // The first vsnprintf consumes its va_list, so the measuring call gets a copy and args stays
  // fresh for the real write.
  va_list copy;
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size <= 0) return std::string();
  // One byte more for the terminator vsnprintf writes; the resize below then drops it.
  std::string out(static_cast<size_t>(size) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(size));
  return out;
}

const std::string& emptyString() {
  static const std::string empty;
  return empty;
}
}  // namespace

Error::Error(std::string message) : state_(std::make_shared<State>(State{message, message})) {}

Error::Error(std::string message, std::string root)
    : state_(std::make_shared<State>(State{std::move(message), std::move(root)})) {}

const std::string& Error::Message() const { return state_ ? state_->message : emptyString(); }

const std::string& Error::Root() const { return state_ ? state_->root : emptyString(); }

bool Error::Is(const Error& target) const {
  // Two empty errors match; an empty error and a set one never do.
  if (!state_ || !target.state_) return !state_ && !target.state_;
  return state_->root == target.state_->root || state_->message == target.state_->message;
}

Error wrapError(const Error& cause, std::string message) {
  return Error(std::move(message), cause.Root());
}

std::string replaceWrapVerb(const char* format, const std::string& cause) {
  std::string out;
  bool replaced = false;
  for (const char* p = format; *p; ++p) {
    // A literal %% stays doubled for the later printf, and is skipped whole so that %%w is never
    // read as the wrap verb.
    if (*p == '%' && p[1] == '%') {
      out += "%%";
      ++p;
    } else if (!replaced && *p == '%' && p[1] == 'w') {
      out += cause;
      replaced = true;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string Sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vformat(format, args);
  va_end(args);
  return out;
}

std::string sprintfUnchecked(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vformat(format, args);
  va_end(args);
  return out;
}

Error Errorf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vformat(format, args);
  va_end(args);
  return Error(std::move(out));
}

namespace detail {
void formatDoesNotMatchItsArguments() {}
}  // namespace detail

const Error& ErrEOF() {
  static const Error eof("EOF");
  return eof;
}

void Panicf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  throw Panic(message);
}

}  // namespace lattice
