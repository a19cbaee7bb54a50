/*
 * Implements FlagSet. Each registration builds a Flag record that points either at the caller's
 * variable or at storage inside the record, then sets the target to the default. Records sit in a
 * vector kept sorted by name, so lookup is a binary search. Parse walks the arguments left to
 * right and writes each value through the record's pointer as soon as it is read. It stops at the
 * first non-flag, just after "--", or at the first error, and what is left becomes the positional
 * arguments; ParseOrReport and ParseOrExit add the error line, the usage text and the exit status.
 */
#include "cli/flags.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace cli {

namespace {

// The text form of a string as the usage shows defaults: in double quotes, with
// quotes, backslashes and control bytes escaped.
std::string quote(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        // Control bytes other than newline, tab and carriage return, and DEL, become \x with two
        // lowercase hex digits: byte 0x1b is written \x1b. Bytes from 0x80 up pass through
        // unchanged, since c is unsigned char.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Decimal with an optional sign. Returns the error word of the message on failure.
std::optional<std::string> parseInt(std::string_view s, int64_t& out) {
  std::string_view digits = s;
  // Only one leading '+' is stripped here, because from_chars takes '-' but not '+'. A '-' right
  // after it ("+-1") is refused, since from_chars would otherwise read it as a negative number.
  if (!digits.empty() && digits[0] == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits[0] == '-') return "parse error";
  }
  if (digits.empty()) return "parse error";
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  // Overflow gets its own word, so "99999999999999999999" reports "value out of range" instead of
  // "parse error".
  if (ec == std::errc::result_out_of_range) return "value out of range";
  // Trailing text such as "1.5" or "0x10" leaves end short of the last byte and fails. out is
  // written only on success.
  if (ec != std::errc() || end != digits.data() + digits.size()) return "parse error";
  out = v;
  return std::nullopt;
}

std::optional<bool> parseBool(std::string_view s) {
  // Only these exact spellings are accepted; "yes" or "maybe" fail.
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"})
    if (s == t) return true;
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"})
    if (s == f) return false;
  return std::nullopt;
}

}  // namespace

enum class FlagSet::Kind : int { Int, String, Bool };

// Exactly one of i, s and b is set, matching kind. For the owned forms it points at the record's
// own field.
struct FlagSet::Flag {
  std::string name;
  std::string usage;
  Kind kind;
  std::string defText;  // as the usage shows it
  int64_t* i = nullptr;
  std::string* s = nullptr;
  bool* b = nullptr;
  // Storage for the flags whose value the set owns.
  int64_t ownInt = 0;
  std::string ownString;
  bool ownBool = false;

  const char* typeName() const {
    switch (kind) {
      case Kind::Int: return "int";
      case Kind::String: return "string";
      case Kind::Bool: return "bool";
    }
    return "";
  }
};

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}
FlagSet::~FlagSet() = default;

// The binary search relies on flags_ being sorted by name, which add keeps.
FlagSet::Flag* FlagSet::find(std::string_view name) {
  auto it = std::lower_bound(flags_.begin(), flags_.end(), name,
                             [](const auto& f, std::string_view n) { return f->name < n; });
  return it != flags_.end() && (*it)->name == name ? it->get() : nullptr;
}

void FlagSet::add(std::unique_ptr<Flag> f) {
  // An empty name, a leading dash or an '=' is refused: Parse splits at the first '=' and treats a
  // third dash as bad syntax, so such a flag could never be reached.
  if (f->name.empty() || f->name[0] == '-' || f->name.find('=') != std::string::npos)
    throw std::logic_error(name_ + " flag has a bad name: " + quote(f->name));
  if (find(f->name)) throw std::logic_error(name_ + " flag redefined: " + f->name);
  auto it = std::lower_bound(flags_.begin(), flags_.end(), f->name,
                             [](const auto& g, const std::string& n) { return g->name < n; });
  // Inserting at lower_bound keeps the order. Duplicates were refused above, so every name appears
  // once.
  flags_.insert(it, std::move(f));
}

std::unique_ptr<FlagSet::Flag> FlagSet::newFlag(std::string name, std::string usage, Kind kind) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->usage = std::move(usage);
  f->kind = kind;
  return f;
}

void FlagSet::IntVar(int64_t& target, std::string name, int64_t def, std::string usage) {
  auto f = newFlag(std::move(name), std::move(usage), Kind::Int);
  f->defText = std::to_string(def);
  f->i = &target;
  add(std::move(f));
  // The target is written only after add succeeds, so a refused registration leaves the caller's
  // variable as it was.
  target = def;
}

void FlagSet::StringVar(std::string& target, std::string name, std::string def,
                        std::string usage) {
  auto f = newFlag(std::move(name), std::move(usage), Kind::String);
  f->defText = quote(def);
  f->s = &target;
  add(std::move(f));
  target = std::move(def);
}

void FlagSet::BoolVar(bool& target, std::string name, bool def, std::string usage) {
  auto f = newFlag(std::move(name), std::move(usage), Kind::Bool);
  f->defText = def ? "true" : "false";
  f->b = &target;
  add(std::move(f));
  target = def;
}

// The owned forms keep the value inside the flag, whose address never changes.
int64_t& FlagSet::Int(std::string name, int64_t def, std::string usage) {
  auto f = newFlag(std::move(name), std::move(usage), Kind::Int);
  // The reference is taken before the unique_ptr is moved into flags_. The Flag stays where it is
  // on the heap when the vector grows, so ref and the returned reference remain valid.
  Flag& ref = *f;
  ref.defText = std::to_string(def);
  ref.ownInt = def;
  ref.i = &ref.ownInt;
  add(std::move(f));
  return ref.ownInt;
}

std::string& FlagSet::String(std::string name, std::string def, std::string usage) {
  auto f = newFlag(std::move(name), std::move(usage), Kind::String);
  Flag& ref = *f;
  ref.defText = quote(def);
  ref.ownString = std::move(def);
  ref.s = &ref.ownString;
  add(std::move(f));
  return ref.ownString;
}

bool& FlagSet::Bool(std::string name, bool def, std::string usage) {
  auto f = newFlag(std::move(name), std::move(usage), Kind::Bool);
  Flag& ref = *f;
  ref.defText = def ? "true" : "false";
  ref.ownBool = def;
  ref.b = &ref.ownBool;
  add(std::move(f));
  return ref.ownBool;
}

ParseResult FlagSet::Parse(std::span<const std::string> args) {
  args_.clear();
  auto fail = [](std::string msg) { return ParseResult{ParseStatus::Error, std::move(msg)}; };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // A lone "-" or any argument not starting with a dash ends the flags and is not consumed.
    if (arg.size() < 2 || arg[0] != '-') break;
    // Under NumbersArePositional, "-1" ends the flags here. A value taken as the next argument of
    // a flag ("-n -1") never reaches this check.
    if (numbersArePositional_ && arg[1] >= '0' && arg[1] <= '9') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string_view body = std::string_view(arg).substr(dashes);
    // Catches "---x", "-=1" and "--=x".
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + arg);
    ++i;

    std::string_view name = body;
    std::optional<std::string_view> value;
    // The split is at the first '=', so "-addr=a=b" gives the value "a=b" and "-addr=" gives an
    // empty value.
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    Flag* f = find(name);
    if (!f) {
      // Help applies only when no flag has that name, so "-h=1" is still help. Parsing stops here,
      // leaving later arguments unread.
      if (name == "h" || name == "help") return ParseResult{ParseStatus::Help, {}};
      return fail("flag provided but not defined: " + dashes_ + std::string(name));
    }
    const std::string shown = dashes_ + f->name;
    if (f->kind == Kind::Bool) {
      // A boolean alone never consumes the next argument, so in "-threshold false" the word
      // "false" stays positional.
      if (!value) {
        *f->b = true;
        continue;
      }
      auto v = parseBool(*value);
      if (!v) return fail("invalid boolean value " + quote(*value) + " for " + shown + ": parse error");
      *f->b = *v;
      continue;
    }
    if (!value) {
      if (i == args.size()) return fail("flag needs an argument: " + shown);
      // The next argument is taken whatever it looks like, even "-x".
      value = args[i++];
    }
    if (f->kind == Kind::String) {
      *f->s = std::string(*value);
      continue;
    }
    int64_t v = 0;
    if (auto why = parseInt(*value, v))
      return fail("invalid value " + quote(*value) + " for flag " + shown + ": " + *why);
    *f->i = v;
  }
  // Reached only on success. After an error args_ stays cleared, while flags read before the error
  // keep their values.
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

ParseResult FlagSet::Parse(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int k = 1; k < argc; ++k) args.emplace_back(argv[k]);
  return Parse(args);
}

std::optional<int> FlagSet::ParseOrReport(std::span<const std::string> args, std::ostream& err) {
  ParseResult r = Parse(args);
  // Any positional argument left over is turned into an Error for programs that take flags alone.
  if (r.ok() && !args_.empty()) r = ParseResult{ParseStatus::Error, "unexpected argument " + args_.front()};
  if (r.ok()) return std::nullopt;
  if (r.status == ParseStatus::Error) err << r.error << '\n';
  // The usage is written for Help as well as for Error; only Error adds the message line before
  // it.
  err << Usage();
  err.flush();
  return r.ExitCode();
}

std::optional<int> FlagSet::ParseOrReport(int argc, const char* const* argv, std::ostream& err) {
  std::vector<std::string> args;
  for (int k = 1; k < argc; ++k) args.emplace_back(argv[k]);
  return ParseOrReport(args, err);
}

void FlagSet::ParseOrExit(int argc, const char* const* argv) {
  if (auto code = ParseOrReport(argc, argv, std::cerr)) std::exit(*code);
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& f : flags_) {
    // For an int flag "parties" with default 5 this writes "  -parties int", a newline, four
    // spaces and a tab, the usage, then " (default 5)".
    out += "  " + dashes_ + f->name + " " + f->typeName() + "\n    \t" + f->usage + " (default " +
           f->defText + ")\n";
  }
  return out;
}

std::string FlagSet::Usage() const { return "Usage of " + name_ + ":\n" + Defaults(); }

}  // namespace cli
