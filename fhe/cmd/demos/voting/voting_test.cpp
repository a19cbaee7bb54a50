/*
 * Tests of the voting demo. Most run the built program with flags and compare its exit status and
 * standard error, and a report whose timings are masked against one rebuilt from the expected
 * counts. Others call makeVotes and printResult directly. The helpers work as a chain: voting runs
 * the program, masked hides the timings, report builds the expected text and seconds reads the
 * tally's duration back for the rate check. Tests labelled LongVoting run full tallies.
 */
#include "fhe/cmd/demos/voting/voting.h"

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fhe/cmd/demos/harness/scenario_test.h"

namespace fhe::demos::voting {
namespace {

const std::string kTitle =
    "=== FHE Private Shareholder Voting Demo ===\n"
    "Homomorphic tally without revealing individual votes\n\n";

// liveMarker goes to RunProgram unchanged and is empty by default; AllYesPassesAndProgressIsLive
// passes the first progress line and then checks it with ExpectProgressLive.
ProgramRun voting(const std::vector<std::string>& args, const std::string& liveMarker = "") {
  return RunProgram(VOTING_PATH, args, liveMarker);
}

// The report with its timings replaced: every duration by T and the rate by R.
std::string masked(const std::string& out) {
  // The tally's whole parenthesis, duration and rate, is matched at once, so "(7.5s, 750.0ms per
  // ballot)" becomes "(T, Rms per ballot)"; every other duration is left to demotest::Masked.
  static const std::regex tally("\\(" + demotest::kDuration + R"(, \d+\.\dms per ballot\))");
  return demotest::Masked(std::regex_replace(out, tally, "(T, Rms per ballot)"));
}

// The whole report of a run whose verdict and progress lines are given.
std::string report(int voters, int expectedYes, const std::string& progress, const std::string& result) {
  std::ostringstream s;
  // The no count is derived: 10 voters with 10 expected yes gives "0 no". The progress lines go in
  // as given, between the Tallying line and "Tally done".
  s << kTitle << "Shareholders: " << voters << " | Expected: " << expectedYes << " yes, " << voters - expectedYes
    << " no\n\n"
    << "Initializing FHE parameters... done (T)\n\n"
    << "Encrypting " << voters << " ballots...\nEncryption done (T)\n\n"
    << "Tallying " << voters << " ballots homomorphically (7-bit accumulator)...\n"
    << progress << "Tally done (T, Rms per ballot)\n\n"
    << result << "\nNote: individual ballots were never decrypted.\n";
  return s.str();
}

// Seconds in a compact duration of the tally line ("7.5s", "1m2.25s", "850.5ms").
double seconds(const std::string& d) {
  std::smatch m;
  // Optional minutes, then seconds with an optional fraction, then ms or s. "1m2.25s" gives 2.25 +
  // 60 = 62.25 and "850.5ms" gives 0.8505. Text that does not match gives -1, which the caller's
  // ASSERT_GT rejects.
  static const std::regex form(R"((?:(\d+)m)?(\d+(?:\.\d+)?)(ms|s))");
  if (!std::regex_match(d, m, form)) return -1;
  double v = std::stod(m[2]) * (m[3] == "ms" ? 1e-3 : 1);
  return m[1].matched ? v + 60 * std::stod(m[1]) : v;
}

TEST(Voting, CountsOutsideTheCounterStopBeforeTheTitle) {
  // Counts below 2, above 127, negative or zero are all refused before anything is printed, so
  // standard output stays empty.
  for (std::string v : {"1", "128", "-5", "0"}) {
    ProgramRun r = voting({"-voters", v});
    EXPECT_EQ(r.status, 1) << v;
    EXPECT_EQ(r.out, "") << v;
    EXPECT_EQ(r.err, "error: -voters must be 2..127\n") << v;
  }
}

// The -yes bound is checked only after the title is printed, unlike the -voters range.
TEST(Voting, MoreYesThanVotersStopsAfterTheTitle) {
  ProgramRun r = voting({"-voters", "5", "-yes=6"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kTitle);
  EXPECT_EQ(r.err, "error: -yes cannot exceed -voters\n");
}

TEST(Voting, RejectedFlagsShowTheUsage) {
  const std::string usage =
      "Usage of voting:\n"
      "  -voters int\n    \tnumber of shareholders (max 127) (default 100)\n"
      "  -yes int\n    \tnumber of yes votes (-1 = random ~67%) (default -1)\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Flag errors exit with status 2 and -h exits with 0. All of them print the usage to standard
  // error only. "--yes=1.5" is taken as the -yes flag and then fails as an integer.
  const Case cases[] = {
      {{"-quorum", "3"}, 2, "flag provided but not defined: -quorum\n" + usage},
      {{"-voters", "ten"}, 2, "invalid value \"ten\" for flag -voters: parse error\n" + usage},
      {{"--yes=1.5"}, 2, "invalid value \"1.5\" for flag -yes: parse error\n" + usage},
      {{"-h"}, 0, usage},
  };
  for (const auto& c : cases) {
    ProgramRun r = voting(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

// One yes of two is not more than 1, so the vote fails. The run still exits 0 with PASS, because
// the tally matches the expected count.
TEST(Voting, ATieFails) {
  ProgramRun r = voting({"-voters", "2", "-yes", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(masked(r.out), report(2, 1, "  Processing ballot 1/2...\n",
                                  "--- Result ---\nVote failed: 1 yes, 1 no\nThreshold: >1 (simple majority)\n"
                                  "PASS: tally matches expected count\n"));
}

TEST(Voting, AllYesPassesAndProgressIsLive) {
  ProgramRun r = voting({"-voters=10", "-yes", "10"}, "  Processing ballot 1/10...\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(masked(r.out), report(10, 10, "  Processing ballot 1/10...\n  Processing ballot 10/10...\n",
                                  "--- Result ---\nVote passed: 10 yes, 0 no\nThreshold: >5 (simple majority)\n"
                                  "PASS: tally matches expected count\n"));
  demotest::ExpectProgressLive(r, "Processing ballot 10/10");

  // The rate is the tally's whole milliseconds over the ballots.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(Tally done \(([^,]+), (\d+\.\d)ms per ballot\))")));
  double secs = seconds(m[1]);
  ASSERT_GT(secs, 0) << m[1];
  // Rate from the duration: 7.5s gives 7500 whole ms, and 7500 / 10 prints "750.0". The 1e-6 keeps
  // a parse such as 7499.9999 from truncating one ms low.
  EXPECT_EQ(m[2], lattice::Sprintf("%.1f", static_cast<double>(static_cast<long>(secs * 1000 + 1e-6)) / 10));
}

TEST(Voting, RandomVotesDifferFromRunToRun) {
  // The expected counts of a few runs, each stopped once it has printed them; a fixed
  // seed would repeat one count (four equal draws of 127 votes are a 1-in-5000 chance).
  std::set<std::string> counts;
  for (int k = 0; k < 4; ++k) {
    ProgramRun r = RunProgram(VOTING_PATH, {"-voters", "127"}, " no\n\n", true);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(Shareholders: 127 \| Expected: (\d+) yes, (\d+) no)")))
        << r.out;
    // Whatever the random draw, the yes and no counts must add up to the 127 voters.
    EXPECT_EQ(std::stoi(m[1]) + std::stoi(m[2]), 127);
    counts.insert(m[1]);
  }
  EXPECT_GT(counts.size(), 1u);
}

TEST(Voting, Votes) {
  std::mt19937_64 rng(7);
  // With a count given, the votes are that many true followed by false, as both cases show.
  EXPECT_EQ(makeVotes(5, 2, rng), (std::vector<bool>{true, true, false, false, false}));
  EXPECT_EQ(makeVotes(3, 0, rng), (std::vector<bool>{false, false, false}));
  // A random draw: about two thirds yes, and two draws differ.
  std::vector<bool> a = makeVotes(127, -1, rng), b = makeVotes(127, -1, rng);
  int yes = 0;
  for (bool v : a) yes += v;
  // About two thirds of 127 is 85, and the bounds leave wide room around it.
  EXPECT_GT(yes, 60);
  EXPECT_LT(yes, 110);
  EXPECT_NE(a, b);
}

TEST(Voting, ResultLines) {
  struct Case {
    int voters, yes, expected;
    std::string text;
  };
  // Only a yes count above half passes: 51 of 100 passes. The third case has 50 yes against 51
  // expected, so it prints FAIL. For 101 voters the threshold is still >50.
  const Case cases[] = {
      {100, 0, 0, "Vote failed: 0 yes, 100 no\nThreshold: >50 (simple majority)\nPASS: tally matches expected count\n"},
      {100, 51, 51, "Vote passed: 51 yes, 49 no\nThreshold: >50 (simple majority)\nPASS: tally matches expected count\n"},
      {101, 50, 51, "Vote failed: 50 yes, 51 no\nThreshold: >50 (simple majority)\nFAIL: tally mismatch!\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    printResult(out, c.voters, c.yes, c.expected);
    EXPECT_EQ(out.str(), "--- Result ---\n" + c.text + "\nNote: individual ballots were never decrypted.\n");
  }
}

// Full runs of minutes: labelled long, run by make test-long.
TEST(LongVoting, DefaultRunOfOneHundredRandomBallots) {
  ProgramRun r = voting({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(Expected: (\d+) yes, (\d+) no)")));
  const int yes = std::stoi(m[1]);
  std::string progress = "  Processing ballot 1/100...\n";
  // The expected progress is ballot 1 and then every tenth ballot: 11 lines for 100 voters.
  for (int k = 10; k <= 100; k += 10) progress += "  Processing ballot " + std::to_string(k) + "/100...\n";
  std::ostringstream result;
  result << "--- Result ---\nVote " << (yes > 50 ? "passed" : "failed") << ": " << yes << " yes, " << 100 - yes
         << " no\nThreshold: >50 (simple majority)\nPASS: tally matches expected count\n";
  EXPECT_EQ(masked(r.out), report(100, yes, progress, result.str()));
  // The timing goes to the test log.
  const size_t at = r.out.find("Tally done");
  // Only the "Tally done" line is printed, from its start up to its newline.
  std::cout << r.out.substr(at, r.out.find('\n', at) - at) << '\n';
}

TEST(LongVoting, TheLargestCount) {
  // 127 is the most the 7-bit accumulator holds, and the threshold is >63.
  ProgramRun r = voting({"-voters", "127", "-yes", "127"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Vote passed: 127 yes, 0 no\nThreshold: >63 (simple majority)\n"
                       "PASS: tally matches expected count\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace fhe::demos::voting
