/*
 * Checks the prefix under two fixed time zones, and that each Print or Printf call yields one
 * prefixed line.
 */
#include "cli/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>

namespace cli {
namespace {

TEST(LogPrefix, LocalDateAndTime) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  // TZ is set and tzset called so that localtime_r inside LogPrefix uses a known zone; the old
  // value is restored at the end.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-01-02 03:04:05 UTC; single-digit fields are zero-padded.
  auto t = std::chrono::system_clock::from_time_t(1767323045);
  EXPECT_EQ(LogPrefix(t), "2026/01/02 03:04:05 ");
  setenv("TZ", "IST-5:30", 1);  // +05:30 without a zone database; every field moves
  tzset();
  EXPECT_EQ(LogPrefix(t), "2026/01/02 08:34:05 ");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Logger, OneDatedLinePerCall) {
  std::ostringstream out;
  Logger log(out);
  log.Printf("  Threshold mode: %s", "true");
  log.Print("kessor listening on :8448\n");
  log.Print("");
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::istringstream in(out.str());
  std::string got[3];
  for (auto& g : got) ASSERT_TRUE(std::getline(in, g));
  // The message that already ended in a line break gets no second one, so exactly three lines come
  // out.
  EXPECT_EQ(in.peek(), EOF) << "no extra line breaks";
  const char* want[] = {"  Threshold mode: true", "kessor listening on :8448", ""};
  for (int k = 0; k < 3; ++k) {
    // The prefix is 20 characters, so everything after it must be the message as given.
    ASSERT_GE(got[k].size(), 20u);
    EXPECT_TRUE(std::regex_match(got[k].substr(0, 20), line)) << got[k];
    EXPECT_EQ(got[k].substr(20), want[k]);
  }
}

}  // namespace
}  // namespace cli
