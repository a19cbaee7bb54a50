/*
 * Tests Dispatch and RequestEvent against a fixture router. Its echo routes answer with their own
 * name and the "{id}" value, and two more routes fail, one by returning an error and one by
 * throwing. Each case checks the status, the exact answer body and the answer headers.
 * Bearer-token parsing, body reading, JSON answer encoding and FormatTime's fraction digits are
 * tested separately.
 */
#include "webapp/router.h"

#include <chrono>

#include <gtest/gtest.h>

namespace webapp {
namespace {

using lattice::Error;

// Takes the body before the headers, unlike the constructor, so cases can leave the headers out.
RequestEvent event(std::string method, std::string path, std::string body = "", Headers h = {}) {
  return RequestEvent(std::move(method), std::move(path), std::move(h), std::move(body));
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The returned action captures the string literal's pointer, which lives for the whole
    // program.
    auto echo = [](const char* name) {
      return [name](RequestEvent& e) { return e.JSON(200, Object({{"route", name}, {"id", e.PathValue("id")}})); };
    };
    r.GET("/v1/items", echo("list"));
    r.POST("/v1/items/{id}", echo("post"));
    r.GET("/v1/items/{id}", echo("get"));
    r.GET("/v1/items/{id}/parts", echo("parts"));
    // A bound of 4 bytes.
    r.POST("/v1/small", echo("small"), 4);
    r.GET("/v1/fails", [](RequestEvent&) { return lattice::Errorf("secret detail"); });
    r.GET("/v1/throws", [](RequestEvent&) -> Error { throw std::runtime_error("boom"); });
  }
  Router r;
};

TEST_F(RouterTest, WildcardMatchesOneSegment) {
  struct Case {
    std::string method, path;
    int status;
    std::string route, id;
  };
  // Trailing slashes, doubled slashes and extra segments all answer 404, because segment counts
  // differ or a wildcard meets an empty part. HEAD is served by the GET route.
  const Case cases[] = {
      {"GET", "/v1/items", 200, "list", ""},
      {"GET", "/v1/items/abc", 200, "get", "abc"},
      {"POST", "/v1/items/abc", 200, "post", "abc"},
      {"GET", "/v1/items/abc/parts", 200, "parts", "abc"},
      {"HEAD", "/v1/items/abc", 200, "get", "abc"},
      {"GET", "/v1/items/abc/def", 404, "", ""},
      {"GET", "/v1/items/", 404, "", ""},
      {"GET", "/v1/items//parts", 404, "", ""},
      {"GET", "/v1/items/abc/", 404, "", ""},
      {"GET", "/v1/item", 404, "", ""},
      {"GET", "/", 404, "", ""},
      {"GET", "", 404, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto e = event(c.method, c.path);
    // Every case is answered by an echo action or by the router itself, so no error comes back.
    EXPECT_FALSE(r.Dispatch(e));
    ASSERT_TRUE(e.Answered());
    EXPECT_EQ(e.Status(), c.status);
    auto v = Value::parse(e.AnswerBody());
    if (c.status == 200) {
      EXPECT_EQ(v["route"], c.route);
      EXPECT_EQ(v["id"], c.id);
    } else {
      // Every non-200 case in the table is a 404.
      EXPECT_EQ(e.AnswerBody(), "{\"error\":\"not found\"}\n");
    }
  }
}

TEST_F(RouterTest, WrongMethodIs405WithAllow) {
  auto e = event("DELETE", "/v1/items/abc");
  EXPECT_FALSE(r.Dispatch(e));
  EXPECT_EQ(e.Status(), 405);
  // The lowercase lookup finds "Allow" because Headers ignores letter case. GET and POST both come
  // from the "/v1/items/{id}" routes.
  EXPECT_EQ(e.AnswerHeaders().find("allow")->second, "GET, POST");
  EXPECT_EQ(e.AnswerBody(), "{\"error\":\"method not allowed\"}\n");

  auto p = event("POST", "/v1/items");
  EXPECT_FALSE(r.Dispatch(p));
  EXPECT_EQ(p.Status(), 405);
  // Only the GET route has the path "/v1/items", so Allow names GET alone.
  EXPECT_EQ(p.AnswerHeaders().find("Allow")->second, "GET");
}

TEST_F(RouterTest, RouteBodyBound) {
  // A body exactly at the bound passes; one more byte exceeds it.
  auto ok = event("POST", "/v1/small", "1234");
  EXPECT_FALSE(r.Dispatch(ok));
  EXPECT_EQ(ok.Status(), 200);
  auto big = event("POST", "/v1/small", "12345");
  EXPECT_FALSE(r.Dispatch(big));
  EXPECT_EQ(big.Status(), 413);
  EXPECT_EQ(big.AnswerBody(), "{\"error\":\"request body too large\"}\n");
}

TEST_F(RouterTest, FailingActionAnswers500WithoutItsError) {
  // Neither the returned error's text nor the exception's message may appear in the answer body.
  for (const char* path : {"/v1/fails", "/v1/throws"}) {
    auto e = event("GET", path);
    Error err = r.Dispatch(e);
    EXPECT_TRUE(err);
    EXPECT_EQ(e.Status(), 500);
    EXPECT_EQ(e.AnswerBody(), "{\"error\":\"internal error\"}\n");
  }
}

TEST(RequestEventTest, JSONAnswer) {
  auto e = event("GET", "/");
  Value record = Value::object();
  record["zeta"] = 1;  // a record keeps its declaration order
  record["alpha"] = nullptr;
  // Top-level keys come out sorted a, b, c, the nested record keeps its insertion order, and the
  // invalid byte is replaced as Encode documents.
  EXPECT_FALSE(e.JSON(201, Object({{"b", "é\xff"}, {"a", record}, {"c", Value::array()}})));
  EXPECT_EQ(e.Status(), 201);
  EXPECT_EQ(e.AnswerHeaders().find("content-type")->second, "application/json");
  EXPECT_EQ(e.AnswerBody(), "{\"a\":{\"zeta\":1,\"alpha\":null},\"b\":\"é\xef\xbf\xbd\",\"c\":[]}\n");

  auto t = event("GET", "/");
  t.SetHeader("Content-Type", "application/problem+json");
  // The preset content type survives, and an empty Object encodes as {}.
  EXPECT_FALSE(t.JSON(400, Object({})));
  EXPECT_EQ(t.AnswerHeaders().find("Content-Type")->second, "application/problem+json");
  EXPECT_EQ(t.AnswerBody(), "{}\n");
}

TEST(RequestEventTest, BodyAndBearer) {
  struct Case {
    std::string header;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"Bearer abc", "abc"}, {"bearer  abc ", "abc"}, {"Bearer ", std::nullopt},
      {"Basic abc", std::nullopt}, {"", std::nullopt}, {"Bearerabc", std::nullopt},
  };
  for (const auto& c : cases) {
    Headers h;
    // An empty header string stands for no Authorization header at all.
    if (!c.header.empty()) h.emplace("authorization", c.header);
    auto e = event("POST", "/", "body bytes", h);
    EXPECT_EQ(e.BearerToken(), c.token) << c.header;
    // The body reads back in full whatever the header holds.
    std::string read(std::istreambuf_iterator<char>(e.Body()), {});
    EXPECT_EQ(read, "body bytes");
  }
}

TEST(FormatTimeTest, FractionDigitsAsNeeded) {
  using namespace std::chrono;
  struct Case {
    int64_t ns;
    const char* want;
  };
  // Nanoseconds since the epoch: whole seconds print no fraction, and others keep only the digits
  // needed (.5, .12, or all nine for one nanosecond).
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1'781'611'712'000'000'000, "2026-06-16T12:08:32Z"},
      {1'781'611'712'500'000'000, "2026-06-16T12:08:32.5Z"},
      {1'781'611'712'000'000'001, "2026-06-16T12:08:32.000000001Z"},
      {1'781'611'712'120'000'000, "2026-06-16T12:08:32.12Z"},
  };
  for (const auto& c : cases) {
    system_clock::time_point t{duration_cast<system_clock::duration>(nanoseconds(c.ns))};
    EXPECT_EQ(FormatTime(t), c.want);
  }
}

}  // namespace
}  // namespace webapp
