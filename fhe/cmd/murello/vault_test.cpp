// The store route in this process, over an encryptor that fails every encryption.
#include "fhe/cmd/murello/vault.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <gtest/gtest.h>

namespace fhe {

// The gate library lets its tests build an encryptor around any RLWE encryptor.
class EncryptorInternals {
 public:
  static Encryptor around(const Parameters& params, lattice::rlwe::Encryptor enc) { return Encryptor(params, std::move(enc)); }
};

}  // namespace fhe

namespace murello {
namespace {

TEST(VaultStoreTest, FailedOrCancelledStoreLeavesNoRecord) {
  auto params = fhe::NewParametersFromLiteral(fhe::PN10QP27);
  ASSERT_TRUE(params);
  state s;
  s.params = *params;
  // An RLWE encryptor without a key fails every encryption.
  s.enc = fhe::EncryptorInternals::around(*params, lattice::rlwe::NewEncryptor(params->ParamsLWE()));
  s.bitFormSize = 16 << 10;
  auto app = webapp::NewApp();
  char tmpl[] = "/tmp/murello_store_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  ASSERT_FALSE(app->OpenDataDir(tmpl));
  s.accounts = app->Accounts();
  std::string token = *s.accounts->Add("reader");
  webapp::Router router;
  webapp::ServeEvent ev(*app, router);
  registerRoutes(ev, s);
  EXPECT_EQ(router.Size(), 8u);

  // A failing encryption answers 500; a cancelled store stops before its first byte.
  struct Case {
    bool cancelled;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {false, 500, "{\"error\":\"encryption failed\"}\n"},
      {true, 503, "{\"error\":\"store cancelled\"}\n"},
  };
  for (const auto& c : cases) {
    webapp::RequestEvent e("POST", "/v1/vault/store", {}, R"({"owner":"o","label":"l","plaintext":"abc"})");
    e.SetCancel(std::make_shared<const std::atomic<bool>>(c.cancelled));
    EXPECT_FALSE(router.Dispatch(e));  // answered: the failure is the answer
    EXPECT_EQ(e.Status(), c.status);
    EXPECT_EQ(e.AnswerBody(), c.body);
    EXPECT_TRUE(s.records.empty());
    // The room taken for the record and the write side were given back.
    EXPECT_EQ(s.storedBytes, 0);
    ASSERT_TRUE(s.mu.try_lock());
    s.mu.unlock();
  }

  webapp::RequestEvent list("GET", "/v1/vault/list", {{"Authorization", "Bearer " + token}}, "");
  EXPECT_FALSE(router.Dispatch(list));
  EXPECT_EQ(list.Status(), 200);
  EXPECT_EQ(webapp::Value::parse(list.AnswerBody())["items"].size(), 0u);
  std::filesystem::remove_all(tmpl);
}

TEST(MasterSecretTest, Sources) {
  char tmpl[] = "/tmp/murello_secret_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl, file = dir + "/master_secret";
  auto text = [](const lattice::Result<std::vector<uint8_t>>& r) { return std::string(r->begin(), r->end()); };

  // Nothing set: 20 random bytes, new each time.
  unsetenv("MURELLO_MASTER_SECRET");
  auto a = loadMasterSecret(dir), b = loadMasterSecret(dir);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 20u);
  EXPECT_NE(*a, *b);

  // A file only its owner may read, its last line break dropped.
  std::ofstream(file) << "from-the-file\n";
  chmod(file.c_str(), 0600);
  EXPECT_EQ(text(loadMasterSecret(dir)), "from-the-file");
  // The environment comes first, and is cleared once read.
  setenv("MURELLO_MASTER_SECRET", "from-the-environment", 1);
  EXPECT_EQ(text(loadMasterSecret(dir)), "from-the-environment");
  EXPECT_EQ(std::getenv("MURELLO_MASTER_SECRET"), nullptr);

  struct Case {
    const char* env;
    const char* fileText;
    mode_t mode;
    std::string want;
  };
  const Case cases[] = {
      {"", nullptr, 0, "MURELLO_MASTER_SECRET is empty"},
      {nullptr, "x", 0640, file + " must not be accessible to group or others (chmod 600)"},
      {nullptr, "\n", 0600, file + " is empty"},
      {nullptr, nullptr, 0600, "master secret longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    if (c.env) setenv("MURELLO_MASTER_SECRET", c.env, 1);
    std::ofstream(file) << (c.fileText ? std::string(c.fileText) : std::string(5000, 'k'));
    chmod(file.c_str(), c.mode);
    auto r = loadMasterSecret(dir);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_EQ(r.error().Message().find("kkk"), std::string::npos);
  }

  // Only a regular file of its own is read: a FIFO would block the start-up for good,
  // a link could lead anywhere.
  unsetenv("MURELLO_MASTER_SECRET");
  std::ofstream(dir + "/elsewhere") << "linked-secret\n";
  chmod((dir + "/elsewhere").c_str(), 0600);
  struct Entry {
    std::function<int()> make;
    std::string want;
  };
  const Entry entries[] = {
      {[&] { return mkfifo(file.c_str(), 0600); }, file + " must be a regular file"},
      {[&] { return mkdir(file.c_str(), 0700); }, file + " must be a regular file"},
      {[&] { return symlink((dir + "/elsewhere").c_str(), file.c_str()); }, file + " must be a regular file, not a symbolic link"},
  };
  for (const auto& e : entries) {
    std::filesystem::remove_all(file);
    ASSERT_EQ(e.make(), 0) << e.want;
    auto r = loadMasterSecret(dir);
    ASSERT_FALSE(r) << e.want;
    EXPECT_EQ(r.error().Message(), e.want);
  }
  std::filesystem::remove_all(dir);
}

TEST(VaultIDTest, SixteenLowercaseHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = generateID();
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace murello
