// The built program, started on a free loopback port with a fresh data directory and
// spoken to over HTTP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "cli/testing/child_process.h"
#include "fhe/cmd/murello/bit_form.h"
#include "fhe/fhe.h"
#include "http/testing/raw_client.h"
#include "webapp/webapp.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

using cli::testing::ChildProcess;
using cli::testing::Ran;
using cli::testing::Stream;

const std::regex kListening("Server started at http://(127\\.0\\.0\\.1:\\d+)");

// The program run to its end with args (killed after 30 seconds).
Ran run(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), MURELLO_PATH);
  return cli::testing::RunToEnd(args, env, 30s);
}

// The service's address, once its start line is on standard error; empty if none came.
std::string listening(ChildProcess& server) { return server.WaitForMatch(Stream::kErr, kListening, 60s); }

std::string lastLine(const std::string& s) {
  std::string t = s;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  return t.substr(t.rfind('\n') + 1);
}

std::string tempDir() {
  char tmpl[] = "/tmp/murello_test_XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  return tmpl;
}

// The size of one bit ciphertext's byte form, from an encryption made here.
int64_t bitFormSize() {
  auto params = fhe::NewParametersFromLiteral(fhe::PN10QP27);
  auto kgen = fhe::NewKeyGenerator(*params);
  auto sk = kgen.GenSecretKey();
  auto enc = fhe::NewEncryptor(*params, sk);
  std::vector<uint8_t> form;
  EXPECT_FALSE(murello::appendBitForm(enc.Encrypt(true), form));
  return int64_t(form.size());
}

const std::regex kID("[0-9a-f]{16}");
const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z)");

std::vector<std::string> keys(const Json& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

struct Answer {
  int status = 0;
  std::string body;
  Json json;
};

class Client {
 public:
  explicit Client(const std::string& addr) : cli_("http://" + addr) {
    cli_.set_read_timeout(30, 0);
    cli_.set_connection_timeout(5, 0);
  }
  Answer Get(const std::string& path, const std::string& token = "") {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return answer(cli_.Get(path.c_str(), h));
  }
  Answer Post(const std::string& path, const std::string& body, const std::string& token = "") {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return answer(cli_.Post(path.c_str(), h, body, "application/json"));
  }
  Answer PostJSON(const std::string& path, const Json& body, const std::string& token = "") {
    return Post(path, body.dump(), token);
  }

 private:
  static Answer answer(httplib::Result r) {
    Answer a;
    if (!r) {
      ADD_FAILURE() << "no answer: " << httplib::to_string(r.error());
      return a;
    }
    a.status = r->status;
    a.body = r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    EXPECT_FALSE(a.body.empty());
    EXPECT_EQ(a.body.back(), '\n');
    a.json = Json::parse(a.body, nullptr, false);
    return a;
  }
  httplib::Client cli_;
};

const char* kSecret = "integration-secret-0123456789";
const std::string kMulti = "Gr\u00fc\u00dfe, \u4e16\u754c! \u2713";  // 20 bytes in UTF-8
const char* kMultiHash = "dc17ef9eeb94a9c8a8287363ff7326b8fadd7037b8e9049e3787e0655cbf738f";  // hashlib.sha256
const char* kAHash = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";

class VaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = tempDir() + "/data";
    for (auto [name, share] : {std::pair{"alice", "0"}, {"bob", "1"}, {"eve", "4"}}) {
      Ran r = run({"holder", "add", name, share, "--dir", dir});
      ASSERT_EQ(r.status, 0) << r.err;
      tokens[name] = lastLine(r.out);
    }
    server = new ChildProcess({MURELLO_PATH, "serve", "--http=127.0.0.1:0", "--dir", dir},
                              {std::string("MURELLO_MASTER_SECRET=") + kSecret});
    addr = listening(*server);
    ASSERT_FALSE(addr.empty()) << server->Err();
    // A holder added while the service runs can approve at once.
    Ran r = run({"holder", "add", "carol", "2", "--dir", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    tokens["carol"] = lastLine(r.out);
    formSize = bitFormSize();
  }
  static void TearDownTestSuite() {
    if (server) {
      int st = server->Stop(SIGTERM, 10s);
      EXPECT_EQ(st, 0) << server->Err();
      std::string outputs = server->Out() + server->Err();
      EXPECT_EQ(outputs.find(kSecret), std::string::npos);
      for (const auto& [name, t] : tokens) EXPECT_EQ(outputs.find(t), std::string::npos) << name;
      delete server;
    }
    std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
  }

  static inline std::string dir, addr;
  static inline std::map<std::string, std::string> tokens;
  static inline ChildProcess* server = nullptr;
  static inline int64_t formSize = 0;
};

TEST_F(VaultTest, BannerAndUsage) {
  std::string rule;
  for (int i = 0; i < 45; ++i) rule += "\u2500";
  EXPECT_EQ(server->Out(),
            "\n"
            "  murello (FHE + MPC Threshold Decrypt)\n"
            "  " + rule + "\n"
            "  Threshold:  3-of-5 required to decrypt\n"
            "  Operator:   CANNOT see plaintext (only ciphertext)\n"
            "  Regulator:  CAN force-decrypt with 3 approvals\n"
            "  User:       CAN store + compute on encrypted data\n"
            "\n");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string inOut, inErr;
  };
  const Case cases[] = {
      {{"-h"}, 0, "murello holder add NAME SHARE", ""},
      {{"serve", "-h"}, 0, "-max-stored int", ""},
      {{}, 2, "", "murello serve"},
      {{"serve", "--max-plaintext", "x"}, 2, "", "-max-plaintext"},
      // The flags are named as the usage text writes them.
      {{"serve", "--http"}, 2, "", "flag needs an argument: --http\nUsage of murello serve:\n  --dir string"},
      {{"serve", "--port", "80"}, 2, "", "flag provided but not defined: --port"},
      {{"serve", "-h"}, 0, "  --max-requests int\n", ""},
      {{"-h"}, 0, "murello serve [--http ADDR] [--dir DIR] [flags]   serve HTTP (see murello serve -h)\n"
                  "  murello holder add NAME SHARE [--dir DIR]         create a key holder; prints its token once\n", ""},
      {{"holder", "add", "zed", "9", "--dir", dir}, 1, "", "share must be in 0..4"},
      {{"holder", "add", "alice", "3", "--dir", dir}, 1, "", "holder alice already exists"},
  };
  for (const auto& c : cases) {
    Ran r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
  }
  Ran list = run({"holder", "list", "--dir", dir});
  EXPECT_EQ(list.status, 0);
  for (const auto& name : {"alice\t0\t", "bob\t1\t", "carol\t2\t", "eve\t4\t"}) EXPECT_NE(list.out.find(name), std::string::npos);
  for (const auto& [name, t] : tokens) {
    EXPECT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{64}"))) << name;
    EXPECT_EQ(list.out.find(t), std::string::npos);
  }
}

// The environment block the process started with, which /proc/PID/environ and ps e
// read, no longer holds the secret's value once the service serves.
TEST_F(VaultTest, MasterSecretIsGoneFromTheEnvironment) {
  std::ifstream in("/proc/" + std::to_string(server->Pid()) + "/environ", std::ios::binary);
  ASSERT_TRUE(in);
  std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(block.find("PATH="), std::string::npos) << "the rest of the environment stays";
  EXPECT_EQ(block.find(std::string(kSecret).substr(0, 8)), std::string::npos);
}

// A program may hand the service an environment block with the variable twice (execve
// takes the block as its caller built it; posix_spawn here does the same). No copy of
// the value is left in the block once the service serves; copies that differ end serve
// before its keys, the text naming no value.
TEST(VaultMasterSecretTest, EveryCopyInTheEnvironment) {
  const std::string secret = "given-twice-secret-0123", other = "the-other-value-4567";
  struct Case {
    std::string second;
    bool serves;
  };
  const Case cases[] = {{secret, true}, {other, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    std::string dir = tempDir();
    ChildProcess p({MURELLO_PATH, "serve", "--http", "127.0.0.1:0", "--dir", dir},
                   {"MURELLO_MASTER_SECRET=" + secret, "MURELLO_MASTER_SECRET=" + c.second});
    if (c.serves) {
      std::string addr = listening(p);
      ASSERT_FALSE(addr.empty()) << p.Err();
      std::ifstream in("/proc/" + std::to_string(p.Pid()) + "/environ", std::ios::binary);
      ASSERT_TRUE(in);
      std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_NE(block.find("PATH="), std::string::npos) << "the rest of the environment stays";
      EXPECT_EQ(block.find(secret.substr(0, 8)), std::string::npos);
      EXPECT_EQ(Client(addr).Get("/v1/vault/audit").status, 200);
      EXPECT_EQ(p.Stop(SIGTERM, 10s), 0);
    } else {
      EXPECT_EQ(p.WaitOrKill(30s), 1);
      EXPECT_TRUE(p.Err().ends_with("MURELLO_MASTER_SECRET is set 2 times with different values: set it once\n")) << p.Err();
      EXPECT_EQ(p.Err().find("Server started"), std::string::npos);
      EXPECT_EQ(p.Out(), "") << "no banner";
    }
    std::string outputs = p.Out() + p.Err();
    EXPECT_EQ(outputs.find(secret.substr(0, 8)), std::string::npos);
    EXPECT_EQ(outputs.find(other.substr(0, 8)), std::string::npos);
    std::filesystem::remove_all(dir);
  }
}

TEST_F(VaultTest, StoreRequestApproveReveal) {
  Client c(addr);
  const std::string alice = tokens["alice"];
  // Empty at first.
  EXPECT_EQ(c.Get("/v1/vault/list", alice).body,
            "{\"items\":[],\"message\":\"All data is FHE-encrypted. Plaintext is not available without threshold decryption.\"}\n");
  EXPECT_EQ(c.Get("/v1/vault/requests").body, "{\"items\":null}\n");
  EXPECT_EQ(c.Get("/v1/vault/audit").body,
            "{\"audit_trail\":[],\"message\":\"Complete audit trail of all decryption requests and approvals.\",\"threshold\":\"3-of-5\"}\n");

  // Store.
  for (const std::string body : {R"({"owner":"o","label":"l"})", R"({"plaintext":""})", "plaintext=abc", R"({"plaintext":7})"}) {
    Answer a = c.Post("/v1/vault/store", body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.body, "{\"error\":\"plaintext required\"}\n");
  }
  const std::string storeMessage = "Data encrypted with FHE. Operator cannot read it. Decryption requires 3-of-5 MPC approvals.";
  Answer one = c.PostJSON("/v1/vault/store", {{"owner", "ann"}, {"label", "one"}, {"plaintext", "a"}});
  ASSERT_EQ(one.status, 201) << one.body;
  EXPECT_EQ(keys(one.json), (std::vector<std::string>{"data_hash", "encrypted", "id", "label", "message"}));
  EXPECT_EQ(one.json["data_hash"], kAHash);
  EXPECT_EQ(one.json["encrypted"], true);
  EXPECT_EQ(one.json["label"], "one");
  EXPECT_EQ(one.json["message"], storeMessage);
  Answer multi = c.PostJSON("/v1/vault/store", {{"owner", "ben"}, {"label", "multi"}, {"plaintext", kMulti}});
  ASSERT_EQ(multi.status, 201);
  EXPECT_EQ(multi.json["data_hash"], kMultiHash);
  std::string idOne = one.json["id"], idMulti = multi.json["id"];
  EXPECT_TRUE(std::regex_match(idOne, kID));
  EXPECT_TRUE(std::regex_match(idMulti, kID));
  EXPECT_NE(idOne, idMulti);

  Answer list = c.Get("/v1/vault/list", alice);
  ASSERT_EQ(list.json["items"].size(), 2u);
  const Json& first = list.json["items"][0];
  EXPECT_EQ(keys(first), (std::vector<std::string>{"created_at", "data_hash", "encrypted_size", "id", "label", "owner"}));
  EXPECT_EQ(first["id"], idOne);
  EXPECT_EQ(first["owner"], "ann");
  EXPECT_EQ(first["encrypted_size"], 8 * formSize);
  EXPECT_EQ(list.json["items"][1]["encrypted_size"], 20 * 8 * formSize);
  EXPECT_EQ(list.json["items"][1]["data_hash"], kMultiHash);
  EXPECT_TRUE(std::regex_match(first["created_at"].get<std::string>(), kTime));

  // Requests.
  for (const Json& body : {Json{{"requester", "r"}, {"reason", "x"}}, Json{{"record_id", idOne}, {"reason", "x"}},
                           Json{{"record_id", idOne}, {"requester", "r"}, {"reason", ""}}}) {
    Answer a = c.PostJSON("/v1/vault/request", body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "{\"error\":\"record_id, requester, and reason required\"}\n");
  }
  Answer missing = c.PostJSON("/v1/vault/request", {{"record_id", "0000000000000000"}, {"requester", "r"}, {"reason", "x"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"error\":\"record not found\"}\n");
  Answer reqA = c.PostJSON("/v1/vault/request", {{"record_id", idMulti}, {"requester", "auditor"}, {"reason", "court order"}});
  Answer reqB = c.PostJSON("/v1/vault/request", {{"record_id", idMulti}, {"requester", "other"}, {"reason", "second"}});
  ASSERT_EQ(reqA.status, 201);
  ASSERT_EQ(reqB.status, 201);
  std::string a = reqA.json["id"], b = reqB.json["id"];
  EXPECT_TRUE(std::regex_match(a, kID));
  EXPECT_EQ(reqA.body, "{\"approvals\":0,\"id\":\"" + a +
                           "\",\"message\":\"Decryption request created. Requires 3-of-5 MPC key holder approvals.\","
                           "\"required\":3,\"status\":\"pending\"}\n");

  // Approvals: nothing is recorded for a caller that is not the holder it names.
  const std::string approveA = "/v1/vault/approve/" + a;
  struct Refused {
    std::string path, holder, token;
    int64_t share;
    int status;
  };
  const Refused refused[] = {
      {approveA, "alice", "", 0, 401},
      {approveA, "alice", std::string(64, 'f'), 0, 401},
      {approveA, "alice", tokens["bob"], 0, 403},  // another holder's token
      {approveA, "alice", tokens["alice"], 1, 403},  // a share that is not hers
      {approveA, "bob", tokens["bob"], 4, 403},
      {"/v1/vault/approve/ffffffffffffffff", "alice", tokens["alice"], 0, 404},
  };
  for (const auto& r : refused) {
    Answer ans = c.PostJSON(r.path, {{"key_holder", r.holder}, {"share_idx", r.share}}, r.token);
    EXPECT_EQ(ans.status, r.status) << r.holder << " " << r.share;
    EXPECT_EQ(keys(ans.json), std::vector<std::string>{"error"});
  }
  Answer malformedAuth = c.Post(approveA, R"({"key_holder":"alice","share_idx":0})", "");
  EXPECT_EQ(malformedAuth.status, 401);
  EXPECT_EQ(c.Get("/v1/vault/audit").json["audit_trail"][0]["approvals"], 0);

  auto approve = [&](const std::string& who, int64_t share) {
    return c.PostJSON(approveA, {{"key_holder", who}, {"share_idx", share}}, tokens[who]);
  };
  Answer r1 = approve("alice", 0);
  EXPECT_EQ(r1.status, 200);
  EXPECT_EQ(r1.body, "{\"approvals\":1,\"id\":\"" + a +
                         "\",\"message\":\"Approval recorded. 2 more needed.\",\"remaining\":2,\"status\":\"pending\"}\n");
  Answer twice = approve("alice", 0);
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.body, "{\"error\":\"already approved by this key holder\"}\n");
  Answer early = c.Get("/v1/vault/reveal/" + a, alice);
  EXPECT_EQ(early.status, 403);
  EXPECT_EQ(early.body, "{\"approvals\":1,\"error\":\"decryption not yet approved\",\"required\":3,\"status\":\"pending\"}\n");
  EXPECT_EQ(approve("bob", 1).json["remaining"], 1);
  Answer r3 = approve("carol", 2);
  EXPECT_EQ(r3.status, 200);
  EXPECT_EQ(r3.body, "{\"approvals\":3,\"id\":\"" + a +
                         "\",\"message\":\"Threshold met. Decryption complete. Use GET /v1/vault/reveal/" + a +
                         " to retrieve.\",\"status\":\"approved\"}\n");
  Answer after = approve("eve", 4);
  EXPECT_EQ(after.status, 409);
  EXPECT_EQ(after.body, "{\"error\":\"request already approved\"}\n");

  // Reveal: the stored text, decrypted.
  Answer rev = c.Get("/v1/vault/reveal/" + a, alice);
  ASSERT_EQ(rev.status, 200) << rev.body;
  EXPECT_EQ(keys(rev.json), (std::vector<std::string>{"approvals", "id", "plaintext", "reason", "record_id", "requester", "resolved_at"}));
  EXPECT_EQ(rev.json["plaintext"], kMulti);
  EXPECT_EQ(rev.json["record_id"], idMulti);
  EXPECT_EQ(rev.json["requester"], "auditor");
  EXPECT_EQ(rev.json["reason"], "court order");
  ASSERT_EQ(rev.json["approvals"].size(), 3u);
  const char* order[] = {"alice", "bob", "carol"};
  for (int i = 0; i < 3; ++i) {
    const Json& ap = rev.json["approvals"][i];
    EXPECT_EQ(keys(ap), (std::vector<std::string>{"key_holder", "share_idx", "timestamp"}));
    EXPECT_EQ(ap["key_holder"], order[i]);
    EXPECT_EQ(ap["share_idx"], i);
    EXPECT_TRUE(std::regex_match(ap["timestamp"].get<std::string>(), kTime));
  }
  EXPECT_TRUE(std::regex_match(rev.json["resolved_at"].get<std::string>(), kTime));
  EXPECT_EQ(c.Get("/v1/vault/reveal/0123456789abcdef", alice).body, "{\"error\":\"request not found\"}\n");
  // Any key holder may read it, not only those who approved.
  EXPECT_EQ(c.Get("/v1/vault/reveal/" + a, tokens["eve"]).body, rev.body);

  // Without the token of an account, the list and the reveal answer 401 and nothing
  // else: the same text whether the request is approved, pending or unknown.
  std::string forged = alice;
  forged[10] = forged[10] == '0' ? '1' : '0';
  struct Unauthorized {
    std::string authorization, text;
  };
  const std::string tokenRequired = "{\"error\":\"a key holder's bearer token is required\"}\n";
  const std::string unknownToken = "{\"error\":\"unknown token\"}\n";
  const Unauthorized unauthorized[] = {
      {"", tokenRequired},
      {"Basic " + alice, tokenRequired},
      {"Bearer " + forged, unknownToken},
      {"Bearer " + std::string(64, '0'), unknownToken},
      {"Bearer " + alice.substr(0, 63), unknownToken},
  };
  httplib::Client raw("http://" + addr);
  const std::string reads[] = {"/v1/vault/reveal/" + a, "/v1/vault/reveal/" + b, "/v1/vault/reveal/0123456789abcdef",
                               "/v1/vault/list"};
  for (const auto& r : unauthorized) {
    for (const std::string& path : reads) {
      httplib::Headers h;
      if (!r.authorization.empty()) h.emplace("Authorization", r.authorization);
      auto res = raw.Get(path.c_str(), h);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 401) << path << " " << r.authorization;
      EXPECT_EQ(res->body, r.text) << path << " " << r.authorization;
    }
  }

  // The request list: whole requests in declaration order, never the plaintext.
  Answer reqs = c.Get("/v1/vault/requests");
  ASSERT_EQ(reqs.json["items"].size(), 2u);
  EXPECT_EQ(reqs.body.find("plaintext"), std::string::npos);
  EXPECT_EQ(reqs.body.find("Gr\u00fc"), std::string::npos);
  const Json& ra = reqs.json["items"][0];
  EXPECT_EQ(keys(ra), (std::vector<std::string>{"id", "record_id", "requester", "reason", "status", "approvals", "required",
                                                "created_at", "resolved_at"}));
  EXPECT_EQ(ra["status"], "approved");
  EXPECT_EQ(ra["approvals"].size(), 3u);
  EXPECT_EQ(ra["resolved_at"], rev.json["resolved_at"]);
  const Json& rb = reqs.json["items"][1];
  EXPECT_EQ(keys(rb), (std::vector<std::string>{"id", "record_id", "requester", "reason", "status", "approvals", "required",
                                                "created_at"}));
  EXPECT_TRUE(rb["approvals"].is_null());
  EXPECT_EQ(rb["id"], b);

  // The audit trail.
  Answer audit = c.Get("/v1/vault/audit");
  EXPECT_EQ(audit.json["threshold"], "3-of-5");
  ASSERT_EQ(audit.json["audit_trail"].size(), 2u);
  const Json& ta = audit.json["audit_trail"][0];
  EXPECT_EQ(keys(ta), (std::vector<std::string>{"approval_0_holder", "approval_0_time", "approval_1_holder", "approval_1_time",
                                                "approval_2_holder", "approval_2_time", "approvals", "created_at", "reason",
                                                "record_id", "request_id", "requester", "required", "resolved_at", "status"}));
  EXPECT_EQ(ta["approval_1_holder"], "bob");
  EXPECT_EQ(ta["approval_2_time"], rev.json["approvals"][2]["timestamp"]);
  EXPECT_EQ(ta["approvals"], 3);
  EXPECT_EQ(keys(audit.json["audit_trail"][1]),
            (std::vector<std::string>{"approvals", "created_at", "reason", "record_id", "request_id", "requester", "required", "status"}));
  EXPECT_EQ(audit.body.find("Gr\u00fc"), std::string::npos);
}

TEST_F(VaultTest, ComputeAndRouting) {
  Client c(addr);
  const std::string tail =
      "\"result\":\"encrypted_result\"}\n";
  const std::string msg = "\"message\":\"Computation performed on encrypted data. Result is also encrypted. No plaintext was exposed.\",";
  struct Case {
    std::string body, want;
  };
  const Case cases[] = {
      {R"({"record_ids":["x","y"],"operation":"sum"})", "{" + msg + "\"operation\":\"sum\",\"records\":[\"x\",\"y\"]," + tail},
      {R"({"operation":"max"})", "{" + msg + "\"operation\":\"max\",\"records\":null," + tail},
      {"not json", "{" + msg + "\"operation\":\"\",\"records\":null," + tail},
  };
  for (const auto& k : cases) {
    Answer a = c.Post("/v1/vault/compute", k.body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, k.want);
  }
  EXPECT_EQ(c.Get("/v1/vault/store").status, 405);
  EXPECT_EQ(c.Post("/v1/vault/list", "{}").status, 405);
  EXPECT_EQ(c.Get("/v1/vault/nothing").status, 404);
  EXPECT_EQ(c.Get("/v1/vault/reveal/a/b").status, 404);
  EXPECT_EQ(c.Post("/v1/vault/request", std::string(70 << 10, ' ')).status, 413);
}

TEST_F(VaultTest, ConcurrentStoresAndReads) {
  const int clients = 4, stores = 5;
  const std::string bob = tokens["bob"];
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::mutex mu;
  std::map<std::string, std::string> stored;  // id -> text
  for (int k = 0; k < clients; ++k) {
    threads.emplace_back([&, k] {
      Client c(addr);
      for (int i = 0; i < stores; ++i) {
        std::string text = lattice::Sprintf("c%d-%d", k, i);
        Answer a = c.PostJSON("/v1/vault/store", {{"owner", "load"}, {"label", text}, {"plaintext", text}});
        EXPECT_EQ(a.status, 201);
        if (a.status == 201) {
          std::lock_guard lock(mu);
          stored[a.json["id"]] = text;
        }
        EXPECT_EQ(c.Get("/v1/vault/list", bob).status, 200);
        EXPECT_EQ(c.Get("/v1/vault/audit").status, 200);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  ASSERT_EQ(stored.size(), size_t(clients * stores));

  Answer list = Client(addr).Get("/v1/vault/list", bob);
  int found = 0;
  for (const auto& item : list.json["items"]) {
    auto it = stored.find(item["id"]);
    if (it == stored.end()) continue;
    ++found;
    EXPECT_EQ(item["label"], it->second);
    EXPECT_EQ(item["encrypted_size"], int64_t(it->second.size()) * 8 * formSize);
  }
  EXPECT_EQ(found, clients * stores);
}

// The program run with its standard output on fd (closed when fd < 0), killed after 30
// seconds; the status is -1 when a signal ended it.
Ran runWithStdout(int fd, std::vector<std::string> args) {
  args.insert(args.begin(), MURELLO_PATH);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  FILE* err = std::tmpfile();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, 1);
  else posix_spawn_file_actions_addclose(&actions, 1);
  posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);
  pid_t pid = 0;
  Ran r;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  std::rewind(err);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, err)) > 0;) r.err.append(buf, n);
  std::fclose(err);
  return r;
}

TEST_F(VaultTest, AHolderExistsOnlyOnceItsTokenIsPrinted) {
  const std::vector<std::string> add{"holder", "add", "dora", "3", "--dir", dir};
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  int broken[2];
  ASSERT_EQ(::pipe(broken), 0);
  ::close(broken[0]);
  struct Case {
    const char* what;
    int fd;
  };
  for (const Case& c : {Case{"a full device", full}, Case{"a closed standard output", -1}, Case{"a pipe nobody reads", broken[1]}}) {
    Ran r = runWithStdout(c.fd, add);
    EXPECT_NE(r.status, 0) << c.what << ": " << r.err;
    Ran list = run({"holder", "list", "--dir", dir});
    EXPECT_EQ(list.out.find("dora"), std::string::npos) << c.what;
  }
  ::close(full);
  ::close(broken[1]);
  Ran closed = runWithStdout(-1, add);
  EXPECT_EQ(closed.err, "holder dora not added: cannot write its token to standard output\n");

  // The share is still free, and the token printed at last lets its holder in.
  Ran r = run(add);
  ASSERT_EQ(r.status, 0) << r.err;
  tokens["dora"] = lastLine(r.out);
  EXPECT_EQ(Client(addr).Get("/v1/vault/list", tokens["dora"]).status, 200);
  EXPECT_NE(run({"holder", "list", "--dir", dir}).out.find("dora\t3\t"), std::string::npos);
}

// A fault of the command line is named, and found before the data directory is made.
TEST(VaultCommandLineTest, FaultsAreNamedBeforeTheDataDirectory) {
  const std::string parent = tempDir(), dir = parent + "/data";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errStart;
  };
  const Case cases[] = {
      {{"serve", "--max-plaintext", "0"}, 2, "--max-plaintext must be in 1..1048576\nUsage of murello serve:\n"},
      {{"serve", "--max-plaintext", "1048577"}, 2, "--max-plaintext must be in 1..1048576\n"},
      {{"serve", "--max-stored", "-1"}, 2, "--max-stored must not be negative\n"},
      {{"serve", "--max-requests", "-1"}, 2, "--max-requests must not be negative\n"},
      // A negative share is a number, out of range like one past the last share.
      {{"holder", "add", "bob", "-1"}, 1, "share must be in 0..4\n"},
      {{"holder", "add", "bob", "5"}, 1, "share must be in 0..4\n"},
      {{"holder", "add", "bob", "-x"}, 2, "flag provided but not defined: --x\n"},
      {{"holder", "add", "bob", "1e0"}, 2, "share must be a number in 0..4\n"},
      // Digits are a number whatever their length.
      {{"holder", "add", "bob", "9999999999"}, 1, "share must be in 0..4\n"},
      {{"holder", "add", "bob", "99999999999999999999999"}, 1, "share must be in 0..4\n"},
      {{"holder", "add", "bob", "-99999999999999999999999"}, 1, "share must be in 0..4\n"},
      {{"holder", "add", "bob", "99999999999999999999999x"}, 2, "share must be a number in 0..4\n"},
      {{"holder", "add", "bob", "+1"}, 2, "share must be a number in 0..4\n"},
      {{"holder", "add", "bob", ""}, 2, "share must be a number in 0..4\n"},
      {{"holder", "add", "b/b", "1"}, 1, "holder name must be 1 to 64 letters, digits or ._@-\n"},
      {{"holder", "add"}, 2, "missing arguments NAME and SHARE\nUsage:\n"},
      {{"holder", "add", "bob"}, 2, "missing argument SHARE\nUsage:\n"},
      {{"holder", "add", "bob", "1", "extra"}, 2, "unexpected argument extra\nUsage:\n"},
      {{"holder", "list", "extra"}, 2, "unexpected argument extra\nUsage:\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--dir", dir});
    Ran r = run(args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << c.args.back() << ": " << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir)) << c.args.back();
  }
  // The same share, in range, is taken.
  Ran ok = run({"holder", "add", "bob", "4", "--dir", dir});
  EXPECT_EQ(ok.status, 0) << ok.err;
  // Leading zeros read as the number they write.
  Ran zeros = run({"holder", "add", "carol", "0000000000000000000001", "--dir", dir});
  EXPECT_EQ(zeros.status, 0) << zeros.err;
  EXPECT_TRUE(zeros.out.starts_with("holder carol holds share 1;")) << zeros.out;
  EXPECT_EQ(run({"holder", "add", "dave", "01", "--dir", dir}).err, "share 1 already has a holder\n");
  std::filesystem::remove_all(parent);
}

// A data directory of an earlier version, where each holder's share sat in its account's
// row, keeps its holders, their shares and their tokens.
TEST(VaultUpgradeTest, HoldersOfAnEarlierDatabase) {
  std::string dir = tempDir();
  const std::string token(64, 'e');
  {
    auto db = webapp::Database::Open(dir + "/data.db");
    ASSERT_TRUE(db);
    ASSERT_FALSE((*db)->Exec(
        "CREATE TABLE IF NOT EXISTS holders ("
        " name TEXT PRIMARY KEY NOT NULL,"
        " share INTEGER NOT NULL UNIQUE,"
        " token_sha256 BLOB NOT NULL,"
        " created_at TEXT NOT NULL)"));
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), d);
    webapp::Statement ins = (*db)->Prepare("INSERT INTO holders VALUES ('erin', 2, ?1, '2026-01-02T03:04:05Z')");
    ins.BindBlob(1, std::string_view(reinterpret_cast<const char*>(d), sizeof d));
    ASSERT_FALSE(ins.Run());
  }
  Ran list = run({"holder", "list", "--dir", dir});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "name\tshare\tcreated_at\nerin\t2\t2026-01-02T03:04:05Z\n");
  Ran taken = run({"holder", "add", "fred", "2", "--dir", dir});
  EXPECT_EQ(taken.status, 1);
  EXPECT_EQ(taken.err, "share 2 already has a holder\n");

  ChildProcess p({MURELLO_PATH, "serve", "--http", "127.0.0.1:0", "--dir", dir});
  std::string addr = listening(p);
  ASSERT_FALSE(addr.empty()) << p.Err();
  Client c(addr);
  EXPECT_EQ(c.Get("/v1/vault/list", token).status, 200);
  EXPECT_EQ(c.PostJSON("/v1/vault/approve/0123456789abcdef", {{"key_holder", "erin"}, {"share_idx", 2}}, token).status, 404);
  EXPECT_EQ(c.PostJSON("/v1/vault/approve/0123456789abcdef", {{"key_holder", "erin"}, {"share_idx", 1}}, token).status, 403);
  EXPECT_EQ(p.Stop(SIGTERM, 10s), 0);
  std::filesystem::remove_all(dir);
}

// Runs holder add, holder list and serve on dir, which each must refuse: status 1,
// nothing on standard output (serve: no banner), and serve without its start line.
// fits judges each one's standard error, serve's as its last log line past the date
// (and past "serve: " where the framework's own start-up step failed).
void expectEveryCommandRefuses(const std::string& dir, const std::function<bool(const std::string&)>& fits) {
  for (auto args : std::vector<std::vector<std::string>>{{"holder", "add", "alice", "0"}, {"holder", "list"}}) {
    args.insert(args.end(), {"--dir", dir});
    Ran r = run(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_TRUE(fits(r.err)) << args[1] << ": " << r.err;
    EXPECT_EQ(r.out, "") << args[1];
  }
  Ran serve = run({"serve", "--http", "127.0.0.1:0", "--dir", dir});
  EXPECT_EQ(serve.status, 1);
  static const std::regex logLine(R"((?:^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (?:serve: )?([^\n]*\n)$)");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(serve.err, m, logLine) && fits(m[1].str())) << serve.err;
  EXPECT_EQ(serve.err.find("Server started"), std::string::npos);
  EXPECT_EQ(serve.out, "") << "no banner";
}

// Sets or clears the immutable flag of path; 0, or why it could not.
int setImmutable(const std::string& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int flags = 0;
  int rc = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
  if (rc == 0) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    rc = ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  int err = rc == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

// A data.db of another program's shape is refused by every command, the reason named,
// before serve makes its keys; an empty file becomes the vault's database.
TEST(VaultDataDirectoryTest, ADatabaseOfAnotherShapeIsRefused) {
  struct Case {
    const char* schema;
    std::string reason;
  };
  const Case cases[] = {
      {"CREATE TABLE accounts (x)", "table accounts has another shape: no column name"},
      {"CREATE TABLE key_shares (a, b)", "table key_shares has another shape: no column name"},
      {"CREATE TABLE key_shares (name, b)", "table key_shares has another shape: no column share"},
      {"CREATE TABLE accounts (name, token_sha256, created_at, owner TEXT NOT NULL)",
       "table accounts has another shape: column owner needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    std::string dir = tempDir();
    {
      auto db = webapp::Database::Open(dir + "/data.db");
      ASSERT_TRUE(db);
      ASSERT_FALSE((*db)->Exec(c.schema));
    }
    const std::string want = dir + "/data.db: " + c.reason + "\n";
    expectEveryCommandRefuses(dir, [&](const std::string& err) { return err == want; });
    std::filesystem::remove_all(dir);
  }

  std::string dir = tempDir();
  std::ofstream(dir + "/data.db").flush();
  Ran added = run({"holder", "add", "alice", "0", "--dir", dir});
  ASSERT_EQ(added.status, 0) << added.err;
  for (int start = 0; start < 2; ++start) {
    ChildProcess p({MURELLO_PATH, "serve", "--http", "127.0.0.1:0", "--dir", dir});
    std::string addr = listening(p);
    ASSERT_FALSE(addr.empty()) << p.Err();
    EXPECT_EQ(Client(addr).Get("/v1/vault/list", lastLine(added.out)).status, 200) << "start " << start;
    EXPECT_EQ(p.Stop(SIGTERM, 10s), 0);
  }
  std::filesystem::remove_all(dir);
}

// Whatever keeps data.db from being opened or written, every command ends with status 1
// and names the file, as it does for a database of another shape.
TEST(VaultDataDirectoryTest, EveryFaultOfTheDatabaseNamesItsFile) {
  // Permission bits stop none of root's writes: there a directory that cannot be written
  // is an immutable one.
  const bool root = ::geteuid() == 0;
  auto unwritable = [root](const std::string& dir) -> std::string {
    Ran added = run({"holder", "add", "alice", "0", "--dir", dir});
    if (added.status != 0) return "holder add: " + added.err;
    if (!root) return ::chmod(dir.c_str(), 0555) == 0 ? "" : std::strerror(errno);
    int err = setImmutable(dir, true);
    return err == 0 ? "" : std::string("cannot make the directory immutable: ") + std::strerror(err);
  };
  struct Case {
    const char* what;
    std::function<std::string(const std::string& dir)> make;  // why it cannot be made, or ""
    std::string reason;  // what follows "DIR/data.db: "; empty: SQLite's, whichever it is
  };
  const Case cases[] = {
      {"random bytes",
       [](const std::string& dir) {
         std::mt19937 g(7);
         std::string bytes(4096, '\0');
         for (char& b : bytes) b = char(g());
         std::ofstream(dir + "/data.db", std::ios::binary) << bytes;
         return std::string();
       },
       "file is not a database"},
      {"a directory",
       [](const std::string& dir) { return std::string(::mkdir((dir + "/data.db").c_str(), 0700) == 0 ? "" : std::strerror(errno)); },
       "unable to open database file"},
      // SQLite cannot make its WAL files beside data.db: "attempt to write a readonly
      // database", and for root, whom no bit refuses the file, "unable to open database file".
      {"a directory that cannot be written", unwritable, ""},
  };
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct Dir {
      std::string path = tempDir();
      ~Dir() {
        (void)setImmutable(path, false);
        ::chmod(path.c_str(), 0700);
        std::filesystem::remove_all(path);
      }
    } dir;
    if (std::string cannot = c.make(dir.path); !cannot.empty()) {
      skipped += std::string(c.what) + ": " + cannot + "\n";
      continue;
    }
    const std::string named = dir.path + "/data.db: ";
    expectEveryCommandRefuses(dir.path, [&](const std::string& err) {
      if (!c.reason.empty()) return err == named + c.reason + "\n";
      return err.starts_with(named) && err.size() > named.size() + 1 && err.find('\n') == err.size() - 1;
    });
  }
  if (!skipped.empty()) GTEST_SKIP() << "the other cases ran; not made here:\n" << skipped;
}

// Commands started at once on a new data directory each open it, however their opening
// meets the others' (the first ones all switch the new file to WAL); only a real clash,
// two adds of one share or one name, fails one of them.
TEST(VaultDataDirectoryTest, HoldersAddedAtOnceOnANewDirectory) {
  struct Round {
    int status;
    std::string out, err;
  };
  // Starts every command on a new directory before waiting for any.
  auto startAll = [](const std::string& dir, const std::vector<std::vector<std::string>>& commands) {
    std::vector<std::unique_ptr<ChildProcess>> all;
    for (const auto& args : commands) {
      std::vector<std::string> argv{MURELLO_PATH};
      argv.insert(argv.end(), args.begin(), args.end());
      argv.insert(argv.end(), {"--dir", dir});
      all.push_back(std::make_unique<ChildProcess>(argv));
    }
    std::vector<Round> out;
    for (auto& p : all) out.push_back({p->WaitOrKill(30s), p->Out(), p->Err()});
    return out;
  };
  const std::string parent = tempDir();
  std::vector<std::vector<std::string>> free;
  for (const char* share : {"0", "1", "2", "3", "4"}) free.push_back({"holder", "add", std::string("h") + share, share});
  for (int i = 0; i < 5; ++i) free.push_back({"holder", "list"});
  for (int round = 0; round < 40; ++round) {
    const std::string dir = parent + "/free" + std::to_string(round);
    std::vector<Round> got = startAll(dir, free);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].status, 0) << "round " << round << ", " << free[i][1] << ": " << got[i].err;
    }
    Ran list = run({"holder", "list", "--dir", dir});
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 6) << "round " << round << ": " << list.out;
    if (::testing::Test::HasFailure()) break;
  }

  const std::vector<std::vector<std::string>> clashes{{"holder", "add", "ann", "0"}, {"holder", "add", "ben", "0"},
                                                       {"holder", "add", "cid", "1"}, {"holder", "add", "cid", "2"},
                                                       {"holder", "list"}};
  for (int round = 0; round < 10; ++round) {
    std::vector<Round> got = startAll(parent + "/clash" + std::to_string(round), clashes);
    EXPECT_EQ(got[4].status, 0) << got[4].err;
    for (size_t pair : {0u, 2u}) {
      const Round& a = got[pair];
      const Round& b = got[pair + 1];
      EXPECT_NE(a.status == 0, b.status == 0) << "round " << round << ": " << a.err << b.err;
      if ((a.status == 0) == (b.status == 0)) continue;
      const Round& lost = a.status == 0 ? b : a;
      EXPECT_EQ(lost.status, 1);
      EXPECT_EQ(lost.err, pair == 0 ? "share 0 already has a holder\n" : "holder cid already exists\n");
      EXPECT_EQ(lost.out, "");
    }
  }
  std::filesystem::remove_all(parent);
}

TEST(VaultLimitsTest, BoundsAndSettings) {
  int64_t form = bitFormSize();
  std::string dir = tempDir();
  Ran added = run({"holder", "add", "alice", "0", "--dir", dir});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string token = lastLine(added.out);
  // Room for three one-byte records and two decryption requests.
  ChildProcess p({MURELLO_PATH, "serve", "--http", "127.0.0.1:0", "--dir", dir, "--max-plaintext", "8", "--max-stored",
                  std::to_string(3 * 8 * form), "--max-requests", "2"});
  std::string addr = listening(p);
  ASSERT_FALSE(addr.empty()) << p.Err();
  Client c(addr);
  EXPECT_EQ(c.PostJSON("/v1/vault/store", {{"plaintext", "123456789"}}).body, "{\"error\":\"plaintext longer than 8 bytes\"}\n");
  EXPECT_EQ(c.PostJSON("/v1/vault/store", {{"plaintext", "12345678"}}).status, 507);
  Answer first = c.PostJSON("/v1/vault/store", {{"plaintext", "x"}, {"owner", std::string(4096, 'o')}});
  ASSERT_EQ(first.status, 201);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(c.PostJSON("/v1/vault/store", {{"plaintext", "x"}}).status, 201);
  Answer full = c.PostJSON("/v1/vault/store", {{"plaintext", "x"}});
  EXPECT_EQ(full.status, 507);
  EXPECT_EQ(full.body, "{\"error\":\"vault storage full\"}\n");
  EXPECT_EQ(c.Get("/v1/vault/list", token).json["items"].size(), 3u);
  // The server's own bound: 6 bytes per plaintext byte and 64 KiB.
  EXPECT_EQ(c.Post("/v1/vault/store", std::string((64 << 10) + 49, ' ')).body, "{\"error\":\"request body too large\"}\n");

  // Every other text of a body is bounded: 4096 bytes pass, one more is refused.
  const std::string id = first.json["id"], lng(4097, 'x');
  struct Long {
    std::string path;
    Json body;
    std::string field;
  };
  const Long longTexts[] = {
      {"/v1/vault/store", {{"plaintext", "x"}, {"owner", lng}}, "owner"},
      {"/v1/vault/store", {{"plaintext", "x"}, {"label", lng}}, "label"},
      {"/v1/vault/request", {{"record_id", lng}, {"requester", "r"}, {"reason", "x"}}, "record_id"},
      {"/v1/vault/request", {{"record_id", id}, {"requester", lng}, {"reason", "x"}}, "requester"},
      {"/v1/vault/request", {{"record_id", id}, {"requester", "r"}, {"reason", lng}}, "reason"},
      {"/v1/vault/approve/0123456789abcdef", {{"key_holder", lng}, {"share_idx", 0}}, "key_holder"},
      {"/v1/vault/compute", {{"operation", lng}}, "operation"},
      {"/v1/vault/compute", {{"record_ids", {"a", lng}}}, "record_ids"},
  };
  for (const auto& l : longTexts) {
    Answer a = c.PostJSON(l.path, l.body, token);
    EXPECT_EQ(a.status, 413) << l.field;
    EXPECT_EQ(a.body, "{\"error\":\"" + l.field + " longer than 4096 bytes\"}\n");
  }
  EXPECT_EQ(c.Get("/v1/vault/list", token).json["items"].size(), 3u);

  // Requests up to the bound, then a clear refusal; nothing is added.
  const Json ask{{"record_id", id}, {"requester", std::string(4096, 'r')}, {"reason", std::string(4096, 'z')}};
  EXPECT_EQ(c.PostJSON("/v1/vault/request", ask).status, 201);
  EXPECT_EQ(c.PostJSON("/v1/vault/request", ask).status, 201);
  Answer tooMany = c.PostJSON("/v1/vault/request", ask);
  EXPECT_EQ(tooMany.status, 507);
  EXPECT_EQ(tooMany.body, "{\"error\":\"too many decryption requests: the vault holds at most 2\"}\n");
  EXPECT_EQ(c.Get("/v1/vault/requests").json["items"].size(), 2u);

  // Bodies the JSON reader cannot take (a number beyond a double, bad UTF-8, a broken
  // text) are bodies without fields, never a failure of the service.
  struct Unreadable {
    std::string path, body;
    int status;
    std::string answer;
  };
  const Unreadable unreadable[] = {
      {"/v1/vault/store", R"({"plaintext":"x","owner":1e400})", 400, "{\"error\":\"plaintext required\"}\n"},
      {"/v1/vault/store", "{\"plaintext\":\"\xff\"}", 400, "{\"error\":\"plaintext required\"}\n"},
      {"/v1/vault/request", R"({"record_id":"x","requester":"r","reason":-1e400})", 400,
       "{\"error\":\"record_id, requester, and reason required\"}\n"},
      {"/v1/vault/approve/0123456789abcdef", R"({"key_holder":"alice","share_idx":1e400})", 403,
       "{\"error\":\"the token does not belong to this key holder and share\"}\n"},
      {"/v1/vault/approve/0123456789abcdef", R"({"key_holder":"alice","share_idx":0,)", 403,
       "{\"error\":\"the token does not belong to this key holder and share\"}\n"},
  };
  for (const auto& u : unreadable) {
    Answer a = c.Post(u.path, u.body, token);
    EXPECT_EQ(a.status, u.status) << u.body;
    EXPECT_EQ(a.body, u.answer) << u.body;
  }
  Answer computed = c.Post("/v1/vault/compute", R"({"operation":"sum","record_ids":[1e400]})");
  EXPECT_EQ(computed.status, 200);
  EXPECT_EQ(computed.json["records"], nullptr);

  EXPECT_EQ(p.Stop(SIGTERM, 10s), 0);
  // The data directory's database is kept from the earlier start.
  EXPECT_TRUE(std::filesystem::exists(dir + "/data.db"));

  // A master secret file that others may read is refused, and so is anything but a
  // regular file; a FIFO does not hold the start-up.
  const std::string secret = dir + "/master_secret";
  struct Refused {
    std::function<void()> make;
    std::string want;
  };
  const Refused refused[] = {
      {[&] {
         std::ofstream(secret) << "file-secret\n";
         chmod(secret.c_str(), 0644);
       },
       "master_secret must not be accessible to group or others"},
      {[&] { ASSERT_EQ(mkfifo(secret.c_str(), 0600), 0); }, "master_secret must be a regular file\n"},
      {[&] { ASSERT_EQ(mkdir(secret.c_str(), 0700), 0); }, "master_secret must be a regular file\n"},
  };
  for (const auto& r : refused) {
    std::filesystem::remove_all(secret);
    r.make();
    Ran ran = run({"serve", "--http", "127.0.0.1:0", "--dir", dir});
    EXPECT_EQ(ran.status, 1) << r.want;
    EXPECT_NE(ran.err.find(r.want), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("file-secret"), std::string::npos);
    EXPECT_EQ(ran.err.find("Server started"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

// Clients that misbehave, against one vault: each is refused or outlasted within bounds
// while other clients are answered.
class VaultHostileClientsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = tempDir();
    server = new ChildProcess({MURELLO_PATH, "serve", "--http=127.0.0.1:0", "--dir", dir});
    addr = listening(*server);
    ASSERT_FALSE(addr.empty()) << server->Err();
    port = std::stoi(addr.substr(addr.rfind(':') + 1));
  }
  static void TearDownTestSuite() {
    if (server) {
      EXPECT_EQ(server->Stop(SIGTERM, 10s), 0) << server->Err();
    }
    delete server;
    server = nullptr;
    std::filesystem::remove_all(dir);
  }
  static http::testing::Answer requests() {
    return http::testing::Exchange(port, "GET /v1/vault/requests HTTP/1.1\r\nHost: x\r\n\r\n", 10s);
  }

  static inline std::string dir, addr;
  static inline int port = 0;
  static inline ChildProcess* server = nullptr;
};

// A client that ends its side once its requests are sent (shutdown for writing) still
// reads: it gets the answers to what it sent, in order, then the end.
TEST_F(VaultHostileClientsTest, AClientThatEndsItsSideGetsItsAnswers) {
  const std::string store = http::testing::RawPost("/v1/vault/store", "{\"plaintext\":\"z\"}");
  const std::string requests = "GET /v1/vault/requests HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string audit = "GET /v1/vault/audit HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* name;
    std::string sent;
    std::vector<int> statuses;
  };
  const std::vector<Case> cases{
      {"request list", requests, {200}},
      {"request list, HTTP/1.0", "GET /v1/vault/requests HTTP/1.0\r\n\r\n", {200}},
      {"store", store, {201}},
      {"pipelined", audit + store + requests, {200, 201, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t0 = std::chrono::steady_clock::now();
    std::string got = http::testing::RoundTrip(port, c.sent, 30s, true);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s) << "the connection did not end";
    std::vector<http::testing::Answer> answers = http::testing::ParseAnswers(got);
    ASSERT_EQ(answers.size(), c.statuses.size()) << got.substr(0, 200);
    for (size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i].status, c.statuses[i]) << answers[i].body;
      EXPECT_TRUE(Json::accept(answers[i].body)) << answers[i].body;
    }
  }
}

TEST_F(VaultHostileClientsTest, TricklingClientsDelayNobody) {
  http::testing::Tricklers slow(port, 64, 1s);
  ASSERT_EQ(slow.Connected(), 64u);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(requests().status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST_F(VaultHostileClientsTest, HeaderFloodIsRefusedUnkept) {
  http::testing::ResetPeakMemory(server->Pid());
  long before = http::testing::ProcStatusKiB(server->Pid(), "VmRSS");
  std::string got = http::testing::SendWhileReading(port, "GET /v1/vault/requests HTTP/1.1\r\nHost: x\r\n", "X-Flood: 1\r\n",
                                                    200000, "\r\n", 60s);
  long peak = http::testing::ProcStatusKiB(server->Pid(), "VmHWM");
  auto a = http::testing::ParseAnswer(got);
  EXPECT_EQ(a.status, 431) << got.substr(0, 200);
  EXPECT_EQ(a.body, "{\"error\":\"request header fields too large\"}\n");
  EXPECT_LT(peak - before, 64 * 1024) << "resident " << before << " KiB before, peak " << peak << " KiB";
  EXPECT_EQ(requests().status, 200);
}

TEST_F(VaultHostileClientsTest, ChunkedBodyPastTheLimitIsRefused) {
  // 64 MiB in 64 KiB chunks, far past the server's bound (6 bytes a plaintext byte and
  // 64 KiB): refused long before its end, without its bytes being kept.
  http::testing::ResetPeakMemory(server->Pid());
  long before = http::testing::ProcStatusKiB(server->Pid(), "VmRSS");
  std::string chunk = "10000\r\n" + std::string(65536, ' ') + "\r\n";
  size_t sent = 0;
  std::string got = http::testing::SendWhileReading(
      port, "POST /v1/vault/store HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", chunk, 1024, "0\r\n\r\n",
      60s, &sent);
  long peak = http::testing::ProcStatusKiB(server->Pid(), "VmHWM");
  auto a = http::testing::ParseAnswer(got);
  EXPECT_EQ(a.status, 413) << got.substr(0, 200);
  EXPECT_EQ(a.body, "{\"error\":\"request body too large\"}\n");
  EXPECT_LT(sent, size_t(32) << 20);
  EXPECT_LT(peak - before, 64 * 1024) << "resident " << before << " KiB before, peak " << peak << " KiB";
  EXPECT_EQ(requests().status, 200);
}

TEST_F(VaultHostileClientsTest, PostWithoutBodyOrLengthIsAnsweredAtOnce) {
  auto t0 = std::chrono::steady_clock::now();
  auto a = http::testing::Exchange(port, "POST /v1/vault/store HTTP/1.1\r\nHost: x\r\n\r\n", 10s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "{\"error\":\"plaintext required\"}\n");
}

TEST_F(VaultHostileClientsTest, TakenAddressIsRefusedBeforeAnyKey) {
  // A second vault on the address of a running one ends with the system's reason before
  // its start-up work: no key is made, so no banner is shown.
  std::string other = tempDir();
  Ran r = run({"serve", "--http", addr, "--dir", other});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("serve: cannot bind " + addr + ": Address already in use\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("Server started"), std::string::npos);
  EXPECT_EQ(requests().status, 200);
  std::filesystem::remove_all(other);
}

// What a strict client reads: keep-alive for HTTP/1.0, Host, Date and methods no route
// serves, answered as JSON like every answer of the vault, and no CORS header on any.
TEST_F(VaultHostileClientsTest, AnswersOrdinaryClientsCanRead) {
  using Clock = std::chrono::steady_clock;
  {
    // Three HTTP/1.0 requests on one connection, none waiting for the 5 s idle time-out.
    http::testing::Conversation conv(port);
    for (int i = 0; i < 3; ++i) {
      auto t0 = Clock::now();
      conv.Send("GET /v1/vault/requests HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
      http::testing::Answer a = conv.Next(10s);
      EXPECT_LT(Clock::now() - t0, 2500ms);
      EXPECT_EQ(a.status, 200);
      EXPECT_NE(a.head.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << a.head;
    }
  }
  struct Case {
    std::string raw;
    int status;
    std::string body;
  };
  const std::vector<Case> cases{
      {"GET /v1/vault/requests HTTP/1.1\r\n\r\n", 400, "{\"error\":\"bad request\"}\n"},
      {"GET /v1/vault/requests HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400, "{\"error\":\"bad request\"}\n"},
      {"FOO /v1/vault/requests HTTP/1.1\r\nHost: x\r\n\r\n", 501, "{\"error\":\"not implemented\"}\n"},
      {"CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: x\r\n\r\n", 501, "{\"error\":\"not implemented\"}\n"},
      {"GET /v1/vault/nowhere HTTP/1.1\r\nHost: x\r\n\r\n", 404, "{\"error\":\"not found\"}\n"},
      {"GET /v1/vault/requests HTTP/1.0\r\n\r\n", 200, ""},
  };
  http::testing::Conversation conv(port);
  for (const auto& c : cases) {
    conv.Send(c.raw);
    http::testing::Answer a = conv.Next(10s);
    EXPECT_EQ(a.status, c.status) << c.raw;
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body) << c.raw;
    }
    EXPECT_TRUE(http::testing::HasIMFDate(a.head)) << a.head;
    EXPECT_EQ(a.head.find("Access-Control-"), std::string::npos) << a.head;
  }
  http::testing::Answer a =
      http::testing::Exchange(port, "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(65 << 10, 'a') + "\r\n\r\n", 10s);
  EXPECT_EQ(a.status, 431);
  EXPECT_TRUE(http::testing::HasIMFDate(a.head)) << a.head;
  EXPECT_EQ(a.head.find("Access-Control-"), std::string::npos) << a.head;
  // The layer's own refusals of HEAD: the head alone, with the length of what it leaves
  // out, and then the connection's end. The 429: eight stores from one address wait for
  // their bodies, and a ninth request from it is refused at its head.
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) {
    int fd = http::testing::ConnectLoopback(port, "127.0.0.9");
    const std::string store = "POST /v1/vault/store HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n";
    EXPECT_EQ(::send(fd, store.data(), store.size(), MSG_NOSIGNAL), ssize_t(store.size()));
    held.push_back(fd);
  }
  const http::testing::RefusedHead heads[] = {
      {"HEAD /v1/vault/requests HTTP/1.1\r\nHost: x\r\n\r\n", "127.0.0.9", "429 Too Many Requests",
       sizeof("{\"error\":\"too many requests\"}\n") - 1},
      {"HEAD /v1/vault/requests HTTP/1.1\r\nHost: x\r\n" + http::testing::HeaderLines(101) + "\r\n", nullptr,
       "431 Request Header Fields Too Large", sizeof("{\"error\":\"request header fields too large\"}\n") - 1},
  };
  for (const auto& h : heads) {
    std::string got;
    // The eight are counted once the vault has read their heads.
    for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
      got = http::testing::RoundTrip(port, h.raw, 10s, false, h.from);
      if (got.starts_with("HTTP/1.1 " + h.status + "\r\n")) break;
    }
    EXPECT_TRUE(http::testing::HeadAlone(got, h)) << got;
  }
  for (int fd : held) ::close(fd);
}

// A connection to the vault from a loopback address of its own.
int connectFrom(const char* source, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &a.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server has written to fd (or closed it).
bool answered(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// The first answer on fd, read until it is whole or the time is up.
http::testing::Answer readAnswer(int fd, std::chrono::milliseconds timeout) {
  std::string got;
  char buf[4096];
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    if (http::testing::ParseAnswer(got).status >= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return http::testing::ParseAnswer(got);
}

// The processor time pid has used, user and system.
std::chrono::milliseconds cpuTime(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command's name, which ends with the last ')'.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return std::chrono::milliseconds((utime + stime) * 1000 / sysconf(_SC_CLK_TCK));
}

// Clients from 127.0.0.2 that each send the head of a store of 6 MB and then its body
// at 64 KiB a second, fast enough for the server's least body rate and slow enough to
// take over a minute, until destroyed. The vault must take texts of 1 MiB.
class SlowBodies {
 public:
  SlowBodies(int port, int count) {
    const std::string head = "POST /v1/vault/store HTTP/1.1\r\nHost: x\r\nContent-Length: 6000000\r\n\r\n{";
    for (int i = 0; i < count; ++i) {
      int fd = connectFrom("127.0.0.2", port);
      if (fd < 0) continue;
      (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      fds_.push_back(fd);
    }
    thread_ = std::thread([this] {
      const std::string chunk(32 << 10, ' ');
      while (!stop_) {
        for (int fd : fds_) (void)::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(500ms);
      }
    });
  }
  ~SlowBodies() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  size_t Connected() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A vault started afresh for each test with a bound on its texts (--max-plaintext);
// its long stores run for seconds.
class VaultUnderLoadTest : public ::testing::Test {
 protected:
  void start(const std::string& maxPlaintext) {
    dir = tempDir();
    Ran added = run({"holder", "add", "alice", "0", "--dir", dir});
    ASSERT_EQ(added.status, 0) << added.err;
    token = lastLine(added.out);
    server = std::make_unique<ChildProcess>(
        std::vector<std::string>{MURELLO_PATH, "serve", "--http=127.0.0.1:0", "--dir", dir, "--max-plaintext", maxPlaintext});
    addr = listening(*server);
    ASSERT_FALSE(addr.empty()) << server->Err();
    port = std::stoi(addr.substr(addr.rfind(':') + 1));
  }
  void TearDown() override {
    for (int fd : stores) ::close(fd);
    server.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // Sends a store of a text of that many bytes from 127.0.0.1 on a connection of its
  // own, and leaves its answer unread.
  int sendStore(size_t bytes) {
    std::string body = Json{{"owner", "load"}, {"label", "long"}, {"plaintext", std::string(bytes, 'q')}}.dump();
    std::string req = "POST /v1/vault/store HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body;
    int fd = connectFrom("127.0.0.1", port);
    EXPECT_GE(fd, 0);
    if (fd >= 0) (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    stores.push_back(fd);
    return fd;
  }

  std::string dir, token, addr;
  int port = 0;
  std::unique_ptr<ChildProcess> server;
  std::vector<int> stores;
};

TEST_F(VaultUnderLoadTest, ListAnswersWhileAStoreEncrypts) {
  ASSERT_NO_FATAL_FAILURE(start("4096"));
  // 32 768 bit encryptions: seconds.
  int store = sendStore(4096);
  std::this_thread::sleep_for(500ms);
  Client c(addr);
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    Answer list = c.Get("/v1/vault/list", token);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.json["items"].size(), 0u);
    EXPECT_LT(took, 2s);
    EXPECT_FALSE(answered(store)) << "the store was over before the list: they did not run side by side";
  }

  // Its client gone, the store stops and stores nothing; its room is given back.
  ::close(store);
  stores.clear();
  std::this_thread::sleep_for(500ms);
  auto before = cpuTime(server->Pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LT(cpuTime(server->Pid()) - before, 500ms) << "still encrypting for a client that has gone";
  EXPECT_EQ(c.Get("/v1/vault/list", token).json["items"].size(), 0u);
  EXPECT_EQ(c.PostJSON("/v1/vault/store", {{"plaintext", "z"}}).status, 201);
  Answer list = c.Get("/v1/vault/list", token);
  ASSERT_EQ(list.json["items"].size(), 1u);
  EXPECT_EQ(list.json["items"][0]["encrypted_size"], 8 * bitFormSize());
}

// Clients that ask for the audit trail or the request list, long to encode, and hang up
// once it is being made: the vault stops making it. Measured against the CPU time of
// one whole answer, so it holds however fast the build.
TEST_F(VaultUnderLoadTest, ListingsStopWhenTheirClientsHangUp) {
  ASSERT_NO_FATAL_FAILURE(start("256"));
  Client c(addr);
  Answer stored = c.PostJSON("/v1/vault/store", {{"plaintext", "z"}});
  ASSERT_EQ(stored.status, 201);
  // 400 requests of two texts that each take 6 bytes of JSON a byte: some 20 MB to encode.
  const std::string text(4096, '\x01');
  for (int i = 0; i < 400; ++i) {
    Answer a = c.PostJSON("/v1/vault/request",
                          {{"record_id", stored.json["id"]}, {"requester", text}, {"reason", text}});
    ASSERT_EQ(a.status, 201) << a.body;
  }
  const int pid = server->Pid();
  auto idleSince = [&](std::chrono::milliseconds before) {
    auto last = cpuTime(pid);
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(500ms);
      auto now = cpuTime(pid);
      if (now - last < 50ms) return now - before;
      last = now;
    }
    ADD_FAILURE() << "still busy a minute after its clients left";
    return 0ms;
  };
  for (const char* path : {"/v1/vault/audit", "/v1/vault/requests"}) {
    const std::string get = std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    auto before = cpuTime(pid);
    ASSERT_EQ(http::testing::Exchange(port, get, 60s).status, 200) << path;
    const auto whole = idleSince(before);
    // Four clients, one after the other, each gone a tenth of the way through.
    before = cpuTime(pid);
    for (int i = 0; i < 4; ++i) {
      auto started = cpuTime(pid);
      int fd = connectFrom("127.0.0.1", port);
      ASSERT_GE(fd, 0);
      (void)::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
      for (auto end = std::chrono::steady_clock::now() + 60s;
           cpuTime(pid) - started < whole / 10 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(1ms);
      }
      ::close(fd);
    }
    const auto used = idleSince(before);
    EXPECT_LT(used, whole) << path << ": one whole answer took " << whole.count() << " ms of CPU";
    std::printf("%s: one answer %lld ms of CPU, four clients that hung up %lld ms\n", path,
                static_cast<long long>(whole.count()), static_cast<long long>(used.count()));
  }
  EXPECT_EQ(c.Get("/v1/vault/requests").json["items"].size(), 400u);
}

TEST_F(VaultUnderLoadTest, StopFinishesWorkAndEndsAtItsDeadline) {
  ASSERT_NO_FATAL_FAILURE(start("1048576"));
  SlowBodies slow(port, 4);
  ASSERT_EQ(slow.Connected(), 4u);
  int stores[] = {sendStore(512), sendStore(512)};
  std::this_thread::sleep_for(300ms);
  auto t0 = std::chrono::steady_clock::now();
  server->Signal(SIGTERM);
  int status = server->WaitOrKill(30s);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(status, 0) << server->Err();
  // The slow bodies hold the stop until its deadline of 10 s, and no longer.
  EXPECT_LT(took, 13s);
  EXPECT_NE(server->Err().find("SIGTERM: stopping; requests in progress have 10s to finish\n"), std::string::npos)
      << server->Err();
  EXPECT_TRUE(std::regex_search(server->Err(), std::regex("shutdown deadline passed: [4-6] requests abandoned\n")))
      << server->Err();
  // The stores in progress were let finish.
  for (int fd : stores) {
    http::testing::Answer a = readAnswer(fd, 1s);
    EXPECT_EQ(a.status, 201) << a.body;
  }
}

TEST_F(VaultUnderLoadTest, SecondSignalEndsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start("1048576"));
  SlowBodies slow(port, 2);
  sendStore(4096);
  std::this_thread::sleep_for(500ms);
  server->Signal(SIGTERM);
  ASSERT_TRUE(server->WaitFor(Stream::kErr, "SIGTERM: stopping", 10s)) << server->Err();
  auto t0 = std::chrono::steady_clock::now();
  server->Signal(SIGINT);
  int status = server->WaitOrKill(30s);
  // Neither the slow bodies nor the store's encryption, which its cancel ends, hold it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(status, 1);
  EXPECT_NE(server->Err().find("second signal (SIGINT): stopping at once, abandoning requests in progress\n"),
            std::string::npos)
      << server->Err();
}

}  // namespace
