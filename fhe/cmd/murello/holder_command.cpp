#include "fhe/cmd/murello/holder_command.h"

#include <charconv>
#include <cstdint>
#include <iostream>

#include "fhe/cmd/murello/key_holders.h"

namespace murello {

using lattice::Error;

namespace {

int run(webapp::App& app, int shares, const std::vector<std::string>& args) {
  if (args.empty() || (args.front() != "add" && args.front() != "list")) {
    if (!args.empty() && (args.front() == "-h" || args.front() == "--help" || args.front() == "-help")) {
      std::cout << app.Usage();
      return 0;
    }
    std::cerr << app.Usage();
    return 2;
  }
  bool add = args.front() == "add";
  cli::FlagSet fs(app.Settings().name + " holder " + args.front());
  std::string& dir = fs.String("dir", app.DefaultDataDir(), "data directory, created when absent");
  std::vector<std::string> positional;
  if (auto r = webapp::ParseCommandArgs(fs, {args.begin() + 1, args.end()}, &positional, app.Usage())) return *r;
  // What the arguments lack or have too many of, said before the usage.
  const std::vector<std::string> wanted = add ? std::vector<std::string>{"NAME", "SHARE"} : std::vector<std::string>{};
  if (positional.size() < wanted.size()) {
    std::vector<std::string> missing(wanted.begin() + std::ptrdiff_t(positional.size()), wanted.end());
    std::cerr << (missing.size() == 1 ? "missing argument " + missing[0]
                                      : "missing arguments " + missing[0] + " and " + missing[1])
              << "\n" << app.Usage();
    return 2;
  }
  if (positional.size() > wanted.size()) {
    std::cerr << "unexpected argument " << positional[wanted.size()] << "\n" << app.Usage();
    return 2;
  }
  // Every argument is checked before the data directory is touched.
  int64_t share = 0;
  if (add) {
    // Digits (after a minus sign, or none) are a number whatever their length: one past
    // int64_t is kept as its bound, out of range like any other.
    const std::string& s = positional[1];
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), share);
    bool tooLong = ec == std::errc::result_out_of_range;
    if (end != s.data() + s.size() || (ec != std::errc() && !tooLong)) {
      std::cerr << "share must be a number in 0.." << shares - 1 << "\n";
      return 2;
    }
    if (tooLong) share = s.starts_with('-') ? INT64_MIN : INT64_MAX;
    if (Error err = KeyHolders::Check(positional[0], share, shares)) {
      std::cerr << err.Message() << "\n";
      return 1;
    }
  }
  if (Error err = app.OpenDataDir(dir)) {
    std::cerr << err.Message() << "\n";
    return 1;
  }
  KeyHolders holders(*app.DB(), *app.Accounts(), shares);
  if (Error err = holders.Init()) {
    std::cerr << err.Message() << "\n";
    return 1;
  }
  if (add) {
    const std::string& name = positional[0];
    bool printed = false;
    // The holder is committed only after its token is on standard output: a failed
    // write leaves no holder, and the share stays free.
    Error err = holders.Add(name, share, [&](const std::string& token) -> Error {
      std::cout << "holder " << name << " holds share " << share << "; its bearer token follows and is shown only now:\n"
                << token << "\n";
      std::cout.flush();
      if (!std::cout) return lattice::Errorf("holder %s not added: cannot write its token to standard output", name.c_str());
      printed = true;
      return {};
    });
    if (err) {
      std::cerr << err.Message();
      if (printed) std::cerr << " (holder " << name << " not added: the token shown does not authenticate)";
      std::cerr << "\n";
      return 1;
    }
    return 0;
  }
  auto list = holders.List();
  if (!list) {
    std::cerr << list.error().Message() << "\n";
    return 1;
  }
  std::cout << "name\tshare\tcreated_at\n";
  for (const auto& h : *list) std::cout << h.name << "\t" << h.share << "\t" << h.createdAt << "\n";
  return 0;
}

}  // namespace

webapp::Command HolderCommand(webapp::App& app, int shares) {
  return {"holder",
          {{"holder add NAME SHARE [--dir DIR]", "create a key holder; prints its token once"},
           {"holder list [--dir DIR]", "list key holders and their shares"}},
          [&app, shares](const std::vector<std::string>& args) { return run(app, shares, args); }};
}

}  // namespace murello
