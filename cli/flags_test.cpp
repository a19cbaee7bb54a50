/*
 * Tests FlagSet through a fixture that registers one owned flag of each kind. Each table case
 * builds a fresh fixture, so values from one parse never carry into the next. The tables cover
 * value syntax and where parsing stops, exact error texts, help handling, the usage layout, the
 * dashes shown in messages, negative numbers as positionals, ParseOrReport output and status, the
 * *Var forms and registration errors.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace cli {
namespace {

// The flags of a service-like program: one of each kind.
struct Fixture {
  // fs is declared before the references, so it is built before the member initializers below
  // register flags on it.
  FlagSet fs{"prog"};
  int64_t& parties = fs.Int("parties", 5, "Number of threshold parties");
  std::string& addr = fs.String("addr", ":8448", "HTTP server address");
  bool& threshold = fs.Bool("threshold", false, "Enable threshold FHE mode");
};

TEST(FlagSet, ParsesValues) {
  struct Case {
    std::vector<std::string> args;
    int64_t parties;
    std::string addr;
    bool threshold;
    std::vector<std::string> rest;
  };
  // Notable rows: "-threshold -threshold=F" lets the later value win; a leading "serve" stops
  // parsing, so every argument stays positional; "--" is consumed and hides the "-threshold" after
  // it.
  const Case cases[] = {
      {{}, 5, ":8448", false, {}},
      {{"-parties", "7"}, 7, ":8448", false, {}},
      {{"-parties=7"}, 7, ":8448", false, {}},
      {{"--parties=-3"}, -3, ":8448", false, {}},
      {{"--parties", "+12"}, 12, ":8448", false, {}},
      {{"-addr", "127.0.0.1:9"}, 5, "127.0.0.1:9", false, {}},
      {{"-addr="}, 5, "", false, {}},
      {{"-addr=a=b"}, 5, "a=b", false, {}},
      // A text value may itself start with a dash when it is the next argument.
      {{"-addr", "-x"}, 5, "-x", false, {}},
      {{"-threshold"}, 5, ":8448", true, {}},
      {{"--threshold=true"}, 5, ":8448", true, {}},
      {{"-threshold", "-threshold=F"}, 5, ":8448", false, {}},
      // A boolean alone takes no next argument: "false" is the first positional one.
      {{"-threshold", "false"}, 5, ":8448", true, {"false"}},
      {{"-parties", "2", "-parties", "3"}, 3, ":8448", false, {}},
      {{"serve", "-parties", "9"}, 5, ":8448", false, {"serve", "-parties", "9"}},
      {{"-parties=1", "--", "-threshold"}, 1, ":8448", false, {"-threshold"}},
      {{"-", "-threshold"}, 5, ":8448", false, {"-", "-threshold"}},
      {{"-threshold", "holder", "add", "NAME", "SHARE"}, 5, ":8448", true,
       {"holder", "add", "NAME", "SHARE"}},
  };
  // A new Fixture per case is needed because Parse never resets values to their defaults.
  for (const auto& c : cases) {
    Fixture f;
    ParseResult r = f.fs.Parse(c.args);
    std::string where = c.args.empty() ? "(none)" : c.args[0];
    ASSERT_TRUE(r.ok()) << where << ": " << r.error;
    EXPECT_EQ(f.parties, c.parties) << where;
    EXPECT_EQ(f.addr, c.addr) << where;
    EXPECT_EQ(f.threshold, c.threshold) << where;
    EXPECT_EQ(f.fs.Args(), c.rest) << where;
  }
}

TEST(FlagSet, RejectsBadInput) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Messages show a single dash even for "--bogus=1", and name only the part before '='.
  // "---parties=1" fails because the text after two dashes starts with a third.
  const Case cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-parties", "abc"}, "invalid value \"abc\" for flag -parties: parse error"},
      {{"-parties="}, "invalid value \"\" for flag -parties: parse error"},
      {{"-parties=1.5"}, "invalid value \"1.5\" for flag -parties: parse error"},
      {{"-parties=+-1"}, "invalid value \"+-1\" for flag -parties: parse error"},
      {{"-parties=0x10"}, "invalid value \"0x10\" for flag -parties: parse error"},
      {{"-parties=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -parties: value out of range"},
      {{"-parties"}, "flag needs an argument: -parties"},
      {{"-threshold=yes"}, "invalid boolean value \"yes\" for -threshold: parse error"},
      {{"---parties=1"}, "bad flag syntax: ---parties=1"},
      {{"-=1"}, "bad flag syntax: -=1"},
  };
  for (const auto& c : cases) {
    Fixture f;
    ParseResult r = f.fs.Parse(c.args);
    EXPECT_EQ(r.status, ParseStatus::Error) << c.args[0];
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.ExitCode(), 2);
  }
}

TEST(FlagSet, HelpUnlessDefined) {
  // The flag before the help request is set to 2, and the one after it is never read.
  for (std::string h : {"-h", "-help", "--help", "-h=1"}) {
    Fixture f;
    ParseResult r = f.fs.Parse(std::vector<std::string>{"-parties=2", h, "-parties=3"});
    EXPECT_EQ(r.status, ParseStatus::Help) << h;
    EXPECT_EQ(r.ExitCode(), 0);
    EXPECT_EQ(f.parties, 2) << "flags after the help request stay unread";
  }
  // Once a program defines "h", "-h" is an ordinary boolean flag and not a help request.
  FlagSet fs("prog");
  bool& h = fs.Bool("h", false, "host mode");
  ASSERT_TRUE(fs.Parse(std::vector<std::string>{"-h"}).ok());
  EXPECT_TRUE(h);
}

TEST(FlagSet, UsageListsEveryFlagInNameOrder) {
  Fixture f;
  // The entries come in name order (addr, parties, threshold), not in the fixture's registration
  // order.
  EXPECT_EQ(f.fs.Usage(),
            "Usage of prog:\n"
            "  -addr string\n    \tHTTP server address (default \":8448\")\n"
            "  -parties int\n    \tNumber of threshold parties (default 5)\n"
            "  -threshold bool\n    \tEnable threshold FHE mode (default false)\n");
}

TEST(FlagSet, NamesShownWithTheDashesTheProgramWrites) {
  Fixture f;
  f.fs.ShowDashes("--");
  EXPECT_TRUE(f.fs.Usage().starts_with("Usage of prog:\n  --addr string\n")) << f.fs.Usage();
  // ShowDashes changes only the text: "-nope" typed with one dash is reported as "--nope".
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-nope"}, "flag provided but not defined: --nope"},
      {{"--addr"}, "flag needs an argument: --addr"},
      {{"-parties=x"}, "invalid value \"x\" for flag --parties: parse error"},
      {{"-threshold=maybe"}, "invalid boolean value \"maybe\" for --threshold: parse error"},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(f.fs.Parse(args).error, want);
}

TEST(FlagSet, NegativeNumbersArePositionalWhereAsked) {
  Fixture f;
  // Without NumbersArePositional, "-1" is looked up as a flag named "1".
  EXPECT_EQ(f.fs.Parse(std::vector<std::string>{"-1"}).error, "flag provided but not defined: -1");
  f.fs.NumbersArePositional();
  // "-1" ends the flags, so "-parties=2" becomes positional and parties keeps its default of 5.
  ASSERT_TRUE(f.fs.Parse(std::vector<std::string>{"-threshold", "-1", "-parties=2"}).ok());
  EXPECT_TRUE(f.threshold);
  EXPECT_EQ(f.parties, 5);
  EXPECT_EQ(f.fs.Args(), (std::vector<std::string>{"-1", "-parties=2"}));
  // A flag's value is still its own, and a name that only holds a digit is still a flag.
  EXPECT_EQ(f.fs.Parse(std::vector<std::string>{"-parties", "-4", "-x1"}).error, "flag provided but not defined: -x1");
  // The value read before the error is kept.
  EXPECT_EQ(f.parties, -4);
}

TEST(FlagSet, ParseOrReportWritesWhatTheProgramShows) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> code;
    std::string firstLine;  // of the error stream, "" when it stays empty
  };
  // In the "--" row, "--" is consumed, so "-addr" is the leftover word reported as unexpected.
  const Case cases[] = {
      {{"-parties", "2"}, std::nullopt, ""},
      // A stray word is refused, and so would be every flag after it.
      {{"-parties", "2", "x"}, 2, "unexpected argument x"},
      {{"127.0.0.1:9000"}, 2, "unexpected argument 127.0.0.1:9000"},
      {{"extra", "-addr", "127.0.0.1:0"}, 2, "unexpected argument extra"},
      {{"--", "-addr"}, 2, "unexpected argument -addr"},
      {{"-help"}, 0, "Usage of prog:"},
      {{"-nope"}, 2, "flag provided but not defined: -nope"},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::ostringstream err;
    EXPECT_EQ(f.fs.ParseOrReport(c.args, err), c.code) << c.args[0];
    std::string text = err.str();
    EXPECT_EQ(text.substr(0, text.find('\n')), c.firstLine);
    // Whenever the program must stop, the error stream ends with the full usage text. For Help its
    // first line is the usage header, since no error line comes before it.
    if (c.code) {
      EXPECT_TRUE(text.ends_with(f.fs.Usage())) << text;
    }
  }
}

TEST(FlagSet, VarFormsWriteTheCallersVariables) {
  FlagSet fs("murello serve");
  std::string http = "unset", dir = "unset";
  fs.StringVar(http, "http", "127.0.0.1:8090", "listen address");
  fs.StringVar(dir, "dir", "./data", "data directory");
  EXPECT_EQ(http, "127.0.0.1:8090") << "the default is set at registration";
  // argv[0] is skipped, and "extra" ends the flags as the only positional argument.
  const char* argv[] = {"murello", "--http=127.0.0.1:0", "--dir", "/tmp/x", "extra"};
  ASSERT_TRUE(fs.Parse(5, argv).ok());
  EXPECT_EQ(http, "127.0.0.1:0");
  EXPECT_EQ(dir, "/tmp/x");
  EXPECT_EQ(fs.NArg(), 1u);
  EXPECT_EQ(fs.Arg(0), "extra");
  EXPECT_EQ(fs.Arg(1), "");
}

// Each mistake is refused at registration: a repeated name even with another kind, a leading dash,
// an '=', or an empty name.
TEST(FlagSet, RegistrationMistakesThrow) {
  FlagSet fs("prog");
  fs.Int("n", 1, "count");
  EXPECT_THROW(fs.Bool("n", false, "again"), std::logic_error);
  EXPECT_THROW(fs.Int("-m", 1, "dash"), std::logic_error);
  EXPECT_THROW(fs.Int("a=b", 1, "equals"), std::logic_error);
  EXPECT_THROW(fs.Int("", 1, "empty"), std::logic_error);
}

}  // namespace
}  // namespace cli
