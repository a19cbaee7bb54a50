#include "cli/testing/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace cli::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

TEST(ChildProcess, StatusOutputAndEnvironment) {
  // Wait returns only once both streams are read to the end, even when the last bytes
  // come just before the exit.
  Ran r = RunToEnd(shell("echo \"$CHILD_WORD\"; echo oops >&2; head -c 100000 /dev/zero | tr '\\0' x; exit 3"),
                   {"CHILD_WORD=hello"}, 30s);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "hello\n" + std::string(100000, 'x'));
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_THROW(ChildProcess({"/nonexistent/program"}), std::runtime_error);
}

TEST(ChildProcess, TimeOutsSignalsAndMatches) {
  ChildProcess p(shell("echo 'started at port 4711' >&2; printf first; sleep 0.3; printf second; exec sleep 30"));
  EXPECT_EQ(p.WaitForMatch(Stream::kErr, std::regex("port (\\d+)"), 10s), "4711");
  ASSERT_TRUE(p.WaitFor(Stream::kOut, "second", 10s));
  // "first" came in a read of its own, before "second".
  EXPECT_EQ(p.ArrivedWith(Stream::kOut, "first"), 5u);
  EXPECT_EQ(p.ArrivedWith(Stream::kOut, "third"), std::string::npos);
  EXPECT_EQ(p.Wait(100ms), -1);
  EXPECT_TRUE(p.Running());
  EXPECT_EQ(p.Stop(SIGTERM, 10s), -1);  // ended by the signal
  EXPECT_FALSE(p.Running());
  EXPECT_FALSE(p.WaitFor(Stream::kOut, "never", 10s));  // at once: both streams are closed
  p.Signal(SIGKILL);                                    // the child is gone: nothing to reach

  // WaitOrKill ends a child that outlives its time.
  ChildProcess slow(shell("exec sleep 30"));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(slow.WaitOrKill(200ms), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

}  // namespace
}  // namespace cli::testing
