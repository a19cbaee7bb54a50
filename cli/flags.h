// Command-line flags shared by every program.
//
// A flag is written "-name" or "--name"; its value follows as the next argument or
// after "=" ("-voters 10", "-voters=10"). A boolean flag given alone means true; it
// takes a value only after "=" ("-threshold=false"). Parsing stops at the first
// argument that is not a flag ("-" alone counts as one) or just after "--"; what
// follows is left to the program as positional arguments (subcommands, names).
// "-h" and "-help", unless a program defines them, ask for the usage text.
//
// A FlagSet owns the values of the flags registered with Int, String and Bool; the
// *Var forms write into the caller's variables instead, which must outlive the set.
// One FlagSet serves one thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

enum class ParseStatus {
  Ok,     // every flag was read; the positional arguments are in Args()
  Help,   // "-h" or "-help" was given: show the usage, end with status 0
  Error,  // unknown flag or malformed value: show Error() and the usage, status 2
};

struct ParseResult {
  ParseStatus status = ParseStatus::Ok;
  std::string error;  // one line without its line break; empty unless status is Error

  bool ok() const { return status == ParseStatus::Ok; }
  // The status a program ends with when it stops here: 0 for Help, 2 for Error.
  int ExitCode() const { return status == ParseStatus::Error ? 2 : 0; }
};

class FlagSet {
 public:
  // name is the program (or subcommand) name shown in the usage text.
  explicit FlagSet(std::string name);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  ~FlagSet();

  // Registration. A name is registered once (a second registration of the same name
  // is a programming error and throws std::logic_error). The returned reference stays
  // valid for the life of the set.
  int64_t& Int(std::string name, int64_t def, std::string usage);
  std::string& String(std::string name, std::string def, std::string usage);
  bool& Bool(std::string name, bool def, std::string usage);
  void IntVar(int64_t& target, std::string name, int64_t def, std::string usage);
  void StringVar(std::string& target, std::string name, std::string def, std::string usage);
  void BoolVar(bool& target, std::string name, bool def, std::string usage);

  // Reads args (without the program name). Values of the flags met before an error
  // are kept. Prints nothing.
  ParseResult Parse(std::span<const std::string> args);
  // The same over main's arguments, skipping argv[0].
  ParseResult Parse(int argc, const char* const* argv);

  // For a program's main that takes flags alone: parses, and when the program must stop
  // writes the usage (after the error line, on Error) to err and returns the exit status
  // to end with. An argument left after the flags is an Error ("unexpected argument X"):
  // a word the program would ignore, and every flag after it, must not go unnoticed.
  // Returns nothing when the program goes on. Programs that take positional arguments
  // use Parse and read Args().
  std::optional<int> ParseOrReport(int argc, const char* const* argv, std::ostream& err);
  std::optional<int> ParseOrReport(std::span<const std::string> args, std::ostream& err);
  // ParseOrReport to standard error, then std::exit with its status when it has one.
  void ParseOrExit(int argc, const char* const* argv);

  // "Usage of <name>:\n" followed by Defaults().
  std::string Usage() const;
  // One entry per flag in name order, each "  -name type\n    \tusage (default D)\n";
  // text defaults are shown quoted.
  std::string Defaults() const;

  // The arguments after the flags, from the last Parse.
  const std::vector<std::string>& Args() const { return args_; }
  size_t NArg() const { return args_.size(); }
  // The i-th positional argument, or "" when there are fewer.
  std::string Arg(size_t i) const { return i < args_.size() ? args_[i] : std::string(); }

  const std::string& Name() const { return name_; }
  // The dashes written before flag names in the usage and the error lines: "-" unless a
  // program whose texts write "--name" sets that.
  void ShowDashes(std::string dashes) { dashes_ = std::move(dashes); }
  // Takes an argument of a dash and a digit ("-1") for a positional one, where flags end,
  // for a program whose positional arguments may be negative numbers. No flag name
  // starts with a digit, so no flag is lost; a flag's value ("-n -1") is read as before.
  void NumbersArePositional() { numbersArePositional_ = true; }

 private:
  enum class Kind : int;
  struct Flag;
  static std::unique_ptr<Flag> newFlag(std::string name, std::string usage, Kind kind);
  Flag* find(std::string_view name);
  void add(std::unique_ptr<Flag> f);

  std::string name_;
  std::vector<std::unique_ptr<Flag>> flags_;  // in name order
  std::vector<std::string> args_;
  std::string dashes_ = "-";
  bool numbersArePositional_ = false;
};

}  // namespace cli
