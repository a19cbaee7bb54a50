/*
 * Tests the service end to end over HTTP against an in-process instance. Covered: fixed answers,
 * encryption widths, cancellation of queued and running encryptions, evaluation results and
 * refusals, the body limit, the public key, threshold mode, and the two free helpers. The
 * ServerTest suite shares one service without threshold mode. The threshold tests build their own,
 * since the mode is fixed in New. Ciphertexts come from the service's own "/encrypt" and are
 * checked through InProcess::Decrypt and the (bits, type) pair Head reports.
 */
#include "fhe/server/server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "fhe/server/test_util.h"

namespace fhe::server {
namespace {

using testutil::Bytes;
using testutil::EvaluateBody;
using testutil::Head;
using testutil::InProcess;

// Three of the four CORS headers are checked here; Expose-Headers is not.
constexpr const char* kCorsHeaders[][2] = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
    {"Access-Control-Allow-Headers", "Content-Type"},
};

// One service without threshold mode for the whole suite: key generation takes a while.
class ServerTest : public ::testing::Test {
 protected:
  // A raw pointer, because the suite's state is static; TearDownTestSuite deletes it.
  static void SetUpTestSuite() { svc = new InProcess(Config{}); }
  static void TearDownTestSuite() {
    delete svc;
    svc = nullptr;
  }

  static httplib::Client client() {
    httplib::Client c("127.0.0.1", svc->Port());
    // Long enough for a wide evaluation queued behind others.
    c.set_read_timeout(60, 0);
    return c;
  }

  // The ciphertext bytes of value at width, made by the service itself.
  static std::string encrypt(uint64_t value, int width) {
    auto res = client().Post("/encrypt", nlohmann::json{{"value", value}, {"bitWidth", width}}.dump(),
                             "application/json");
    // EXPECT rather than ASSERT, since the helper returns a value; a failed encryption gives an
    // empty string, which makes the later steps fail visibly.
    EXPECT_TRUE(res && res->status == 200);
    return res ? res->body : std::string();
  }

  static httplib::Result evaluate(const std::string& body) {
    return client().Post("/evaluate", body, "application/json");
  }

  static inline InProcess* svc = nullptr;
};

TEST_F(ServerTest, FixedAnswersAndStatuses) {
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  };
  // "/health" answers POST as well as GET, and "/health/" with a trailing slash is 404. The
  // threshold routes are 404 outside threshold mode, and OPTIONS answers 200 even on a path with
  // no route.
  std::vector<Case> cases{
      {"GET", "/health", 200, "{\"parties\":0,\"status\":\"ok\",\"threshold\":false}\n"},
      {"POST", "/health", 200, "{\"parties\":0,\"status\":\"ok\",\"threshold\":false}\n"},
      {"GET", "/encrypt", 405, "POST required\n"},
      {"GET", "/evaluate", 405, "POST required\n"},
      {"PUT", "/evaluate", 405, "POST required\n"},
      {"GET", "/decrypt", 501, "Not implemented for non-threshold mode\n"},
      {"POST", "/verify", 200, "{\"message\":\"ZK verification placeholder\",\"verified\":false}\n"},
      {"GET", "/threshold/parties", 404, "404 page not found\n"},
      {"GET", "/threshold/decrypt", 404, "404 page not found\n"},
      {"GET", "/health/", 404, "404 page not found\n"},
      {"OPTIONS", "/evaluate", 200, ""},
      {"OPTIONS", "/no/such/route", 200, ""},
  };
  auto c = client();
  for (const auto& tc : cases) {
    httplib::Request req;
    req.method = tc.method;
    req.path = tc.path;
    // Only POST and PUT carry a body, so "/verify" sees one and the GETs do not.
    if (tc.method == "POST" || tc.method == "PUT") req.body = "{\"proof\":\"anything\"}";
    auto res = c.send(req);
    ASSERT_TRUE(res) << tc.method << " " << tc.path;
    EXPECT_EQ(res->status, tc.status) << tc.method << " " << tc.path;
    EXPECT_EQ(res->body, tc.body) << tc.method << " " << tc.path;
    for (const auto& [name, value] : kCorsHeaders) {
      EXPECT_EQ(res->get_header_value(name), value) << tc.method << " " << tc.path;
    }
    // Content-Type is checked on error answers and on "/health"; the empty OPTIONS answers are
    // skipped.
    if (tc.status != 200 || tc.path == "/health") {
      EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8") << tc.path;
    }
  }
}

TEST_F(ServerTest, EncryptWidthsAndValues) {
  struct Case {
    std::string body;
    uint32_t bits;
    int type;
    uint64_t value;
  };
  // 300 at 8 bits decrypts to 300 mod 256 = 44. A missing width, 0, 1 and 7 all fall to 32 bits.
  // Keys match in any case and unknown keys are ignored. UINT64_MAX fits in 160 bits.
  std::vector<Case> cases{
      {R"({"value":300,"bitWidth":8})", 8, 2, 44},
      {R"({"value":300})", 32, 4, 300},
      {R"({"value":5,"bitWidth":0})", 32, 4, 5},
      {R"({"value":5,"bitWidth":1})", 32, 4, 5},
      {R"({"VALUE":5,"BitWidth":7,"extra":[1]})", 32, 4, 5},
      {R"({"value":18446744073709551615,"bitWidth":160})", 160, 7, UINT64_MAX},
      {R"({"value":9,"bitWidth":4})", 4, 1, 9},
  };
  for (const auto& tc : cases) {
    auto res = client().Post("/encrypt", tc.body, "application/json");
    ASSERT_TRUE(res) << tc.body;
    ASSERT_EQ(res->status, 200) << tc.body << ": " << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(Head(res->body), std::make_pair(tc.bits, tc.type)) << tc.body;
    EXPECT_EQ(svc->Decrypt(res->body), tc.value) << tc.body;
  }
}

// An encryption whose client left while it waited never starts; one whose client
// leaves while it runs stops at its next bit, long before the 256th.
TEST_F(ServerTest, EncryptStopsOnItsCancelFlag) {
  // Calls the handler directly rather than over HTTP, so the test owns the request's cancel flag.
  const http::Handler handler = svc->srv->Handler();
  const auto& queue = ServerTestAccess::EncryptQueue(*svc->srv);
  // A thread that sent an earlier test's answer counts as running until it is back in
  // the queue; with more than one thread, that count would pass for this test's job.
  ASSERT_TRUE(testutil::Eventually([&] { return queue.Running() == 0 && queue.Waiting() == 0; }));
  // Raised before the push, so the queued job is dropped before it runs.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  http::Request r;
  r.method = "POST";
  r.path = "/encrypt";
  r.body = R"({"value":5,"bitWidth":256})";
  r.cancel = cancel;
  const size_t dropped = queue.Dropped();
  // A dropped job's answer is never sent, which http::Call reports as 500.
  EXPECT_EQ(http::Call(handler, r).status, 500) << "its answer dropped unsent";
  EXPECT_EQ(queue.Dropped(), dropped + 1);

  cancel->store(false);
  // The flag is now down, so this job starts; the loop waits up to 60 s for the queue to show it
  // running before raising the flag mid-encryption.
  auto answer = std::async(std::launch::async, [&] { return http::Call(handler, r); });
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       queue.Running() == 0 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::yield();
  }
  cancel->store(true);
  http::Response w = answer.get();
  EXPECT_EQ(w.status, 500);
  std::smatch bit;
  ASSERT_TRUE(std::regex_match(w.body, bit, std::regex("bit (\\d+): encryption stopped\n"))) << w.body;
  EXPECT_LT(std::stoi(bit[1]), 256);
  // Unchanged: this job ran and stopped, it was not dropped.
  EXPECT_EQ(queue.Dropped(), dropped + 1);
}

TEST_F(ServerTest, EvaluateDecryptsRight) {
  std::string a = encrypt(11, 4), b = encrypt(6, 4);
  struct Case {
    std::string op, left, right;
    uint32_t bits;
    int type;
    uint64_t want;
  };
  // At 4 bits, 11 + 6 = 17 wraps to 1, and 6 - 11 wraps to 11. eq and lt answer a single bit.
  std::vector<Case> cases{
      {"add", a, b, 4, 1, (11 + 6) % 16},
      {"sub", a, b, 4, 1, 5},
      {"sub", b, a, 4, 1, (6 - 11 + 16) % 16},
      {"eq", a, b, 1, 0, 0},
      {"eq", a, a, 1, 0, 1},
      {"lt", b, a, 1, 0, 1},
      {"lt", a, b, 1, 0, 0},
  };
  for (const auto& tc : cases) {
    auto res = evaluate(EvaluateBody(tc.op, tc.left, tc.right));
    ASSERT_TRUE(res) << tc.op;
    ASSERT_EQ(res->status, 200) << tc.op << ": " << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
    // The answer comes from an evaluation thread, with the headers set before it.
    for (const auto& [name, value] : kCorsHeaders) EXPECT_EQ(res->get_header_value(name), value) << tc.op;
    EXPECT_EQ(Head(res->body), std::make_pair(tc.bits, tc.type)) << tc.op;
    EXPECT_EQ(svc->Decrypt(res->body), tc.want) << tc.op;
  }
  // Every evaluation gave its evaluator back.
  EXPECT_EQ(ServerTestAccess::EvalPool(*svc->srv).Lent(), 0u);
}

TEST_F(ServerTest, EvaluateRefusesBadInput) {
  std::string e4 = encrypt(3, 4), e8 = encrypt(3, 8), e16 = encrypt(3, 16);
  auto b64 = [](const std::string& s) { return EncodeBase64(Bytes(s)); };
  // Cutting the last 100 bytes leaves a header whose declared size no longer matches the data.
  std::string truncated = e4.substr(0, e4.size() - 100);
  std::string zeroBits("\0\0\0\0\x02", 5);
  std::string wide = e4;
  wide[0] = 1;
  wide[1] = 1;  // 257 declared bits
  std::string bigWidth = std::string("\x00\x10\x00\x00\x08", 5) + "x";  // 4096 bits

  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string text;
  };
  // Decoding and operand errors are 400, and mismatches found by the gates are 500. "keys in any
  // case" shows key names match regardless of case while the operation value does not.
  std::vector<Case> cases{
      {"unreadable left before the operation", R"({"op":"mul","left":"AAAA"})", 400, "invalid left ciphertext"},
      {"missing left", R"({"op":"add"})", 400, "invalid left ciphertext"},
      {"mul with any right", R"({"op":"mul","left":")" + b64(e4) + R"(","right":"AAAA"})", 400,
       "unsupported operation: mul"},
      {"keys in any case", R"({"OP":"Add","Left":")" + b64(e4) + R"("})", 400, "unsupported operation: Add"},
      {"unreadable right", R"({"op":"add","left":")" + b64(e4) + R"(","right":"AAAA"})", 400,
       "invalid right ciphertext"},
      {"truncated left", EvaluateBody("add", truncated, e4), 400, "invalid left ciphertext"},
      {"truncated right", EvaluateBody("lt", e4, truncated), 400, "invalid right ciphertext"},
      {"zero bits", EvaluateBody("add", zeroBits, zeroBits), 400,
       "invalid left ciphertext: the operand has no bits"},
      {"257 bits", EvaluateBody("eq", e4, wide), 400, "invalid right ciphertext: 257 bits, more than 256"},
      {"4096 bits declared", EvaluateBody("add", bigWidth, e4), 400,
       "invalid left ciphertext: 4096 bits, more than 256"},
      {"type mismatch", EvaluateBody("add", e8, e16), 500, "type mismatch: euint8 vs euint16"},
      {"sub type mismatch", EvaluateBody("sub", e16, e8), 500, "type mismatch: euint16 vs euint8"},
      {"bit count mismatch", EvaluateBody("eq", e4, e8), 500, "bit count mismatch"},
      {"not base64", R"({"op":"add","left":"A*=="})", 400, "\"left\": illegal base64 data at input byte 1"},
      {"wrong type", R"({"op":7})", 400, "cannot decode number into \"op\" (string)"},
      {"not an object", "[1]", 400, "cannot decode array into EvaluateRequest"},
  };
  for (const auto& tc : cases) {
    auto res = evaluate(tc.body);
    ASSERT_TRUE(res) << tc.name;
    EXPECT_EQ(res->status, tc.status) << tc.name;
    EXPECT_EQ(res->body, tc.text + "\n") << tc.name;
  }
  // Syntax errors carry the decoder's own text.
  auto res = evaluate("{\"op\":");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  // The text comes from nlohmann's parser.
  EXPECT_NE(res->body.find("parse error"), std::string::npos) << res->body;
  // Every failed request gave its evaluator back.
  EXPECT_EQ(ServerTestAccess::EvalPool(*svc->srv).Lent(), 0u);
}

TEST_F(ServerTest, BodyLimitFitsTheWidestOperandsAndNoMore) {
  // Two 256-bit operands, the largest request there is, fit under the limit...
  std::string wide = encrypt(1, 256);
  // "mul" is refused after decoding, so the largest possible body is sent without running a gate.
  // The lower check keeps the limit from being loose by more than a third.
  std::string body = EvaluateBody("mul", wide, wide);
  EXPECT_LE(body.size(), svc->srv->MaxBodyBytes());
  EXPECT_GT(body.size(), svc->srv->MaxBodyBytes() * 3 / 4);
  auto res = evaluate(body);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "unsupported operation: mul\n");
  // ...and one byte over it is refused unread.
  res = evaluate(std::string(svc->srv->MaxBodyBytes() + 1, ' '));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->body, "request body too large\n");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
}

TEST_F(ServerTest, PublicKeyEncryptsForTheService) {
  auto res = client().Get("/publickey");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  fhe::PublicKey pk;
  // UnmarshalBinary returns no error on success, hence ASSERT_FALSE.
  ASSERT_FALSE(pk.UnmarshalBinary(Bytes(res->body)));
  // A client's own encryption under the fetched key is added by the service.
  const auto& params = ServerTestAccess::Params(*svc->srv);
  auto mine = fhe::NewBitwisePublicEncryptor(params, pk).EncryptUint64(9, fhe::FheUint4);
  ASSERT_TRUE(mine);
  auto bytes = mine->MarshalBinary();
  ASSERT_TRUE(bytes);
  std::string left(bytes->begin(), bytes->end());
  // The client's 9 plus the service's 4 decrypts to 13 at 4 bits.
  auto sum = evaluate(EvaluateBody("add", left, encrypt(4, 4)));
  ASSERT_TRUE(sum);
  ASSERT_EQ(sum->status, 200) << sum->body;
  EXPECT_EQ(svc->Decrypt(sum->body), 13u);
}

Config thresholdConfig(int64_t parties) {
  Config cfg;
  cfg.ThresholdMode = true;
  cfg.NumParties = parties;
  return cfg;
}

TEST(ServerThresholdTest, PartiesAndRoutes) {
  // Three parties: ids 0 to 2, each listing the same key "/publickey" serves.
  InProcess svc(thresholdConfig(3));
  httplib::Client c("127.0.0.1", svc.Port());
  auto health = c.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, "{\"parties\":3,\"status\":\"ok\",\"threshold\":true}\n");
  auto pk = c.Get("/publickey");
  auto parties = c.Get("/threshold/parties");
  ASSERT_TRUE(pk && parties);
  EXPECT_EQ(parties->status, 200);
  auto list = nlohmann::json::parse(parties->body);
  ASSERT_EQ(list.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i]["id"], i);
    EXPECT_EQ(list[i]["publicKey"], EncodeBase64(Bytes(pk->body)));
  }
  // The list ends in a line break, like every JSON answer.
  EXPECT_EQ(parties->body.back(), '\n');
  // In threshold mode "/decrypt" points the client at "/threshold/decrypt" with 400.
  auto dec = c.Get("/decrypt");
  ASSERT_TRUE(dec);
  EXPECT_EQ(dec->status, 400);
  EXPECT_EQ(dec->body, "Use /threshold/decrypt for threshold mode\n");
  auto tdec = c.Post("/threshold/decrypt", "{}", "application/json");
  ASSERT_TRUE(tdec);
  EXPECT_EQ(tdec->status, 501);
  EXPECT_EQ(tdec->body, "Threshold decryption requires MPC coordination\n");
}

TEST(ServerThresholdTest, PartyCountsAtAndBeyondTheBounds) {
  {
    // Zero parties is allowed and lists as an empty array.
    InProcess svc(thresholdConfig(0));
    httplib::Client c("127.0.0.1", svc.Port());
    auto parties = c.Get("/threshold/parties");
    ASSERT_TRUE(parties);
    EXPECT_EQ(parties->body, "[]\n");
  }
  // Refused before any key is made: the answer comes without the second of work that
  // key generation takes.
  auto t0 = std::chrono::steady_clock::now();
  auto s = New(thresholdConfig(-2));
  // A count of -2 must fail within 200 ms, showing it was refused before key generation.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "failed to init threshold: number of parties must not be negative, got -2");

  // The largest count is made; beyond it nothing is.
  auto most = New(thresholdConfig(kMaxParties));
  ASSERT_TRUE(most);
  http::Request health;
  health.method = "GET";
  health.path = "/health";
  http::Response w;
  (*most)->Handler()(health, w);
  EXPECT_EQ(w.body, "{\"parties\":255,\"status\":\"ok\",\"threshold\":true}\n");
  // Just past the bound, far past it and INT64_MAX are all refused, with the given count in the
  // message.
  for (int64_t n : {kMaxParties + 1, int64_t(100000000000), INT64_MAX}) {
    auto over = New(thresholdConfig(n));
    ASSERT_FALSE(over) << n;
    EXPECT_EQ(over.error().Message(), "failed to init threshold: number of parties must be at most 255 (the non-zero "
                                      "points of a threshold split over GF(2^8)), got " + std::to_string(n));
  }
}

TEST(BitWidthToTypeTest, Table) {
  struct Case {
    int64_t width;
    fhe::FheUintType want;
  };
  // Widths without a type, including 0, 1, 7, negative and 512, fall to FheUint32.
  for (const auto& c : std::vector<Case>{{4, fhe::FheUint4},   {8, fhe::FheUint8},     {16, fhe::FheUint16},
                                         {32, fhe::FheUint32}, {64, fhe::FheUint64},   {128, fhe::FheUint128},
                                         {160, fhe::FheUint160}, {256, fhe::FheUint256}, {0, fhe::FheUint32},
                                         {1, fhe::FheUint32},  {7, fhe::FheUint32},    {-8, fhe::FheUint32},
                                         {512, fhe::FheUint32}}) {
    EXPECT_EQ(bitWidthToType(c.width), c.want) << c.width;
  }
}

TEST(CorsMiddlewareTest, OptionsNeverReachesTheRoutes) {
  std::atomic<int> reached{0};
  // The stub counts calls and answers 204, so reaching it is visible.
  http::Handler h = corsMiddleware([&](const http::Request&, http::Response& w) {
    ++reached;
    w.status = 204;
  });
  auto request = [](std::string method) {
    http::Request r;
    r.method = std::move(method);
    r.path = "/anything";
    return r;
  };
  http::Response w;
  h(request("OPTIONS"), w);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "");
  EXPECT_EQ(reached.load(), 0);
  http::Response w2;
  // The lowercase method reaches next, keeps the stub's 204 and still gets the CORS headers.
  h(request("options"), w2);  // methods compare exactly
  EXPECT_EQ(w2.status, 204);
  EXPECT_EQ(w2.Header("Access-Control-Allow-Origin"), "*");
}

}  // namespace
}  // namespace fhe::server
