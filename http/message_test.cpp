/*
 * Checks two things. First, the framing EncodeHead adds to an answer's head. Second, that
 * CurrentDate gives an IMF-fixdate of the present second and keeps the same text within that
 * second.
 */
#include "http/message.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace http {
namespace {

TEST(EncodeHeadTest, TheServersPartsOfTheHead) {
  Response w;
  w.status = 404;
  w.body = "none";
  // No expected head below contains the answer's own Connection line. The server owns that header,
  // so only parts.close or parts.keepAlive put one there.
  w.headers = {{"Date", "yesterday"}, {"Content-Type", "text/plain"}, {"Connection", "upgrade"}};
  // The lower-case content-type entry is skipped because the answer already has Content-Type,
  // compared without letter case. X-Extra is added after the answer's own headers.
  const std::vector<std::pair<std::string, std::string>> extra{{"content-type", "ignored"}, {"X-Extra", "1"}};
  struct Case {
    const char* name;
    bool close, keepAlive;
    std::string_view date;
    const std::vector<std::pair<std::string, std::string>>* extra;
    std::string want;
  };
  const std::vector<Case> cases{
      {"nothing added", false, false, "", nullptr,
       "HTTP/1.1 404 Not Found\r\nDate: yesterday\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\n"},
      {"the server's Date in place of the answer's, and the extra headers it lacks", false, false,
       "Thu, 17 Dec 2026 18:00:00 GMT", &extra,
       "HTTP/1.1 404 Not Found\r\nDate: Thu, 17 Dec 2026 18:00:00 GMT\r\nContent-Type: text/plain\r\nX-Extra: 1\r\n"
       "Content-Length: 4\r\n\r\n"},
      {"HTTP/1.0 kept open", false, true, "", nullptr,
       "HTTP/1.1 404 Not Found\r\nDate: yesterday\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
       "Connection: keep-alive\r\n\r\n"},
      {"closing wins", true, true, "", nullptr,
       "HTTP/1.1 404 Not Found\r\nDate: yesterday\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
       "Connection: close\r\n\r\n"},
  };
  // Each case encodes the same answer w and varies only the HeadParts. The last case sets both
  // close and keepAlive, and only Connection: close comes out.
  for (const auto& c : cases) {
    HeadParts parts;
    parts.close = c.close;
    parts.keepAlive = c.keepAlive;
    parts.date = c.date;
    parts.extra = c.extra;
    EXPECT_EQ(EncodeHead(w, parts), c.want) << c.name;
  }
}

TEST(CurrentDateTest, AnIMFFixdateOfNowMadeOnceASecond) {
  time_t before = ::time(nullptr);
  std::string_view first = CurrentDate();
  std::string text(first);
  tm t{};
  // strptime returns non-null with end at the terminator only when the whole text matched the
  // fixdate form. Its width is then fixed at 29 characters.
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &t);
  ASSERT_NE(end, nullptr) << text;
  EXPECT_EQ(*end, '\0') << text;
  EXPECT_EQ(text.size(), 29u) << text;
  // timegm reads the parsed fields as UTC, so the shown time must lie between the clocks read
  // before and after the call.
  time_t shown = ::timegm(&t);
  EXPECT_LE(before, shown);
  EXPECT_LE(shown, ::time(nullptr));
  // Within the second it shows, the text stays.
  for (int i = 0; i < 1000; ++i) {
    std::string again(CurrentDate());
    // The loop stops once the clock reaches a new second, since a new second may bring a new text.
    if (::time(nullptr) != shown) break;
    EXPECT_EQ(again, text);
  }
}

}  // namespace
}  // namespace http
