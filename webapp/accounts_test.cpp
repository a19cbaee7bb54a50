#include "webapp/holders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace webapp {
namespace {

class HoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/webapp_holders_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/data.db";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::unique_ptr<Database> open() {
    auto db = Database::Open(path);
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
  }

  std::string dir, path;
};

TEST_F(HoldersTest, AddListAuthenticate) {
  auto db = open();
  Holders h(*db, 5);
  ASSERT_FALSE(h.Init());
  auto alice = h.Add("alice", 2);
  auto bob = h.Add("bob", 0);
  ASSERT_TRUE(alice && bob);
  EXPECT_TRUE(std::regex_match(*alice, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(*alice, *bob);

  auto list = h.List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "bob");
  EXPECT_EQ((*list)[0].share, 0);
  EXPECT_EQ((*list)[1].name, "alice");
  EXPECT_EQ((*list)[1].share, 2);

  struct Case {
    std::string token;
    std::optional<std::string> who;
  };
  std::string flipped = *alice;
  flipped[63] = flipped[63] == '0' ? '1' : '0';
  const Case cases[] = {
      {*alice, "alice"}, {*bob, "bob"}, {flipped, std::nullopt}, {"", std::nullopt},
      {alice->substr(0, 32), std::nullopt}, {"' OR '1'='1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = h.Authenticate(c.token);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->has_value() ? std::optional<std::string>((*got)->name) : std::nullopt, c.who) << c.token;
  }
}

TEST_F(HoldersTest, RefusesClashesAndBadInput) {
  auto db = open();
  Holders h(*db, 5);
  ASSERT_FALSE(h.Init());
  ASSERT_TRUE(h.Add("alice", 1));
  struct Case {
    std::string name;
    int64_t share;
    std::string want;
  };
  const Case cases[] = {
      {"alice", 3, "holder alice already exists"},
      {"carol", 1, "share 1 already has a holder"},
      {"carol", 5, "share must be in 0..4"},
      {"carol", -1, "share must be in 0..4"},
      {"", 3, "holder name must be 1 to 64 letters, digits or ._@-"},
      {std::string(65, 'a'), 3, "holder name must be 1 to 64 letters, digits or ._@-"},
      {"x'); DROP TABLE holders;--", 3, "holder name must be 1 to 64 letters, digits or ._@-"},
      {"two words", 3, "holder name must be 1 to 64 letters, digits or ._@-"},
  };
  for (const auto& c : cases) {
    auto r = h.Add(c.name, c.share);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  EXPECT_EQ(h.List()->size(), 1u);
}

TEST_F(HoldersTest, ReopenedAndSharedBetweenConnections) {
  std::string token;
  {
    auto db = open();
    Holders h(*db, 5);
    ASSERT_FALSE(h.Init());
    token = *h.Add("alice", 0);
  }
  // The file holds no token, only its digest.
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::ifstream wal(path + "-wal", std::ios::binary);
    ss << wal.rdbuf();
    EXPECT_EQ(ss.str().find(token), std::string::npos);
  }
  auto server = open();
  auto tool = open();
  Holders hs(*server, 5), ht(*tool, 5);
  ASSERT_FALSE(hs.Init());
  ASSERT_FALSE(ht.Init());
  EXPECT_TRUE(hs.Authenticate(token)->has_value());

  // One connection writes while another keeps reading.
  std::thread writer([&] {
    for (int i = 1; i < 5; ++i) ASSERT_TRUE(ht.Add("h" + std::to_string(i), i));
  });
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(hs.Authenticate(token)->has_value());
  writer.join();
  EXPECT_EQ(hs.List()->size(), 5u);
}

}  // namespace
}  // namespace webapp
