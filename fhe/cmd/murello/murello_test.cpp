// The built program, started on a free loopback port with a fresh data directory and
// spoken to over HTTP.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "cli/testing/child_process.h"
#include "fhe/cmd/murello/bit_form.h"
#include "fhe/fhe.h"
#include "http/testing/raw_client.h"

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
  Answer Get(const std::string& path) { return answer(cli_.Get(path.c_str())); }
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
      {{"holder", "add", "zed", "9", "--dir", dir}, 1, "", "share must be in 0..4"},
      {{"holder", "add", "alice", "3", "--dir", dir}, 1, "", "holder alice already exists"},
      {{"holder", "add", "zed", "-1", "--dir", dir}, 2, "", ""},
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

TEST_F(VaultTest, StoreRequestApproveReveal) {
  Client c(addr);
  // Empty at first.
  EXPECT_EQ(c.Get("/v1/vault/list").body,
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

  Answer list = c.Get("/v1/vault/list");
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
  Answer early = c.Get("/v1/vault/reveal/" + a);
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
  Answer rev = c.Get("/v1/vault/reveal/" + a);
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
  EXPECT_EQ(c.Get("/v1/vault/reveal/0123456789abcdef").body, "{\"error\":\"request not found\"}\n");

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
        EXPECT_EQ(c.Get("/v1/vault/list").status, 200);
        EXPECT_EQ(c.Get("/v1/vault/audit").status, 200);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  ASSERT_EQ(stored.size(), size_t(clients * stores));

  Answer list = Client(addr).Get("/v1/vault/list");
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

TEST(VaultLimitsTest, BoundsAndSettings) {
  int64_t form = bitFormSize();
  std::string dir = tempDir();
  // Room for three one-byte records.
  ChildProcess p({MURELLO_PATH, "serve", "--http", "127.0.0.1:0", "--dir", dir, "--max-plaintext", "8", "--max-stored",
             std::to_string(3 * 8 * form)});
  std::string addr = listening(p);
  ASSERT_FALSE(addr.empty()) << p.Err();
  Client c(addr);
  EXPECT_EQ(c.PostJSON("/v1/vault/store", {{"plaintext", "123456789"}}).body, "{\"error\":\"plaintext longer than 8 bytes\"}\n");
  EXPECT_EQ(c.PostJSON("/v1/vault/store", {{"plaintext", "12345678"}}).status, 507);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.PostJSON("/v1/vault/store", {{"plaintext", "x"}}).status, 201);
  Answer full = c.PostJSON("/v1/vault/store", {{"plaintext", "x"}});
  EXPECT_EQ(full.status, 507);
  EXPECT_EQ(full.body, "{\"error\":\"vault storage full\"}\n");
  EXPECT_EQ(c.Get("/v1/vault/list").json["items"].size(), 3u);
  // The server's own bound: 6 bytes per plaintext byte and 64 KiB.
  EXPECT_EQ(c.Post("/v1/vault/store", std::string((64 << 10) + 49, ' ')).body, "{\"error\":\"request body too large\"}\n");
  EXPECT_EQ(p.Stop(SIGTERM, 10s), 0);
  // The data directory's database is kept from the earlier start.
  EXPECT_TRUE(std::filesystem::exists(dir + "/data.db"));

  // A master secret file that others may read is refused.
  {
    std::ofstream(dir + "/master_secret") << "file-secret\n";
    chmod((dir + "/master_secret").c_str(), 0644);
    Ran r = run({"serve", "--http", "127.0.0.1:0", "--dir", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("master_secret must not be accessible to group or others"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("file-secret"), std::string::npos);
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
  static http::testing::Answer list() {
    return http::testing::Exchange(port, "GET /v1/vault/list HTTP/1.1\r\nHost: x\r\n\r\n", 10s);
  }

  static inline std::string dir, addr;
  static inline int port = 0;
  static inline ChildProcess* server = nullptr;
};

TEST_F(VaultHostileClientsTest, TricklingClientsDelayNobody) {
  http::testing::Tricklers slow(port, 64, 1s);
  ASSERT_EQ(slow.Connected(), 64u);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(list().status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST_F(VaultHostileClientsTest, HeaderFloodIsRefusedUnkept) {
  http::testing::ResetPeakMemory(server->Pid());
  long before = http::testing::ProcStatusKiB(server->Pid(), "VmRSS");
  std::string got = http::testing::SendWhileReading(port, "GET /v1/vault/list HTTP/1.1\r\nHost: x\r\n", "X-Flood: 1\r\n",
                                                    200000, "\r\n", 60s);
  long peak = http::testing::ProcStatusKiB(server->Pid(), "VmHWM");
  auto a = http::testing::ParseAnswer(got);
  EXPECT_EQ(a.status, 431) << got.substr(0, 200);
  EXPECT_EQ(a.body, "{\"error\":\"request header fields too large\"}\n");
  EXPECT_LT(peak - before, 64 * 1024) << "resident " << before << " KiB before, peak " << peak << " KiB";
  EXPECT_EQ(list().status, 200);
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
  EXPECT_EQ(list().status, 200);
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
  EXPECT_EQ(list().status, 200);
  std::filesystem::remove_all(other);
}

}  // namespace
