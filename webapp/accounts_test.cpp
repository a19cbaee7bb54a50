/*
 * Tests Accounts against real database files in a fresh temporary directory for each test. Each
 * test opens one or more connections to the same data.db, wraps them in Accounts and calls Init
 * before any other call. Table-driven cases pair an input with the expected account name, error
 * text or HTTP answer. Further tests cover transactions, connections sharing the file, taking in
 * an earlier holders table, refusing tables of another shape, concurrent first opens and the
 * bearer check of WithAccount.
 */
#include "webapp/accounts.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/sha.h>

namespace webapp {
namespace {

using lattice::Error;

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so tmpl becomes the new directory's name; a null
    // return means no directory was made, and the ASSERT ends SetUp.
    char tmpl[] = "/tmp/webapp_accounts_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/data.db";
  }
  // Removing the whole directory also takes the -wal and -shm files that SQLite leaves beside
  // data.db.
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Each call opens a separate connection on the same file, so tests can compare what different
  // connections see.
  std::unique_ptr<Database> open() {
    auto db = Database::Open(path);
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
  }
  // Flattens Authenticate's two layers into the account's name. A failed call is recorded as a
  // test failure and, like a token of no account, yields nullopt.
  static std::optional<std::string> who(Accounts& a, std::string_view token) {
    auto got = a.Authenticate(token);
    EXPECT_TRUE(got);
    return got && *got ? std::optional<std::string>((*got)->name) : std::nullopt;
  }

  std::string dir, path;
};

TEST_F(AccountsTest, AddListAuthenticate) {
  auto db = open();
  Accounts a(*db);
  ASSERT_FALSE(a.Init());
  // Added out of name order, so the List checks below show that List sorts by name and not by
  // insertion.
  auto carol = a.Add("carol");
  auto bob = a.Add("bob");
  ASSERT_TRUE(carol && bob);
  EXPECT_TRUE(std::regex_match(*carol, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(*carol, *bob);

  auto list = a.List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "bob");
  EXPECT_EQ((*list)[1].name, "carol");
  EXPECT_EQ((*a.Find("carol"))->createdAt, (*list)[1].createdAt);
  EXPECT_FALSE(a.Find("dave")->has_value());

  struct Case {
    std::string token;
    std::optional<std::string> who;
  };
  // Changes only the last digit, turning '0' into '1' and anything else into '0', so the character
  // always differs while length and format stay valid.
  std::string flipped = *carol;
  flipped[63] = flipped[63] == '0' ? '1' : '0';
  // Only exact tokens match. The empty string, a 32-digit prefix and text full of quotes all yield
  // no account.
  const Case cases[] = {
      {*carol, "carol"}, {*bob, "bob"}, {flipped, std::nullopt}, {"", std::nullopt},
      {carol->substr(0, 32), std::nullopt}, {"' OR '1'='1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(who(a, c.token), c.who) << c.token;
}

TEST_F(AccountsTest, RefusesClashesAndBadNames) {
  auto db = open();
  Accounts a(*db);
  ASSERT_FALSE(a.Init());
  // alice must exist before the cases run, so that the first case reaches the duplicate check.
  ASSERT_TRUE(a.Add("alice"));
  struct Case {
    std::string name;
    std::string want;
  };
  const std::string bad = "account name must be 1 to 64 letters, digits or ._@-";
  // The limits are 1 to 64 characters: an empty name and one of 65 fail, and the 64-character name
  // added at the end passes.
  const Case cases[] = {
      {"alice", "account alice already exists"},
      {"", bad},
      {std::string(65, 'a'), bad},
      {"x'); DROP TABLE accounts;--", bad},
      {"two words", bad},
  };
  for (const auto& c : cases) {
    auto r = a.Add(c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // The refused Adds left the table unchanged, so only alice is listed.
  EXPECT_EQ(a.List()->size(), 1u);
  EXPECT_TRUE(a.Add(std::string(64, 'a')));
}

TEST_F(AccountsTest, AddedInATransactionOnlyOnceItCommits) {
  auto db = open();
  Accounts a(*db);
  ASSERT_FALSE(a.Init());
  std::string dropped, kept;
  {
    auto tx = db->Begin();
    ASSERT_TRUE(tx);
    // Add runs inside this thread's open transaction, so the same connection already authenticates
    // the new token.
    dropped = *a.Add("dropped");
    EXPECT_EQ(who(a, dropped), "dropped");  // seen inside the transaction
  }
  {
    auto tx = db->Begin();
    ASSERT_TRUE(tx);
    kept = *a.Add("kept");
    // Another connection sees nothing before the commit.
    auto other = open();
    Accounts b(*other);
    EXPECT_EQ(who(b, kept), std::nullopt);
    ASSERT_FALSE(tx->Commit());
  }
  // The first transaction was never committed, and the test expects its destruction to roll back
  // the account.
  EXPECT_EQ(who(a, dropped), std::nullopt);
  EXPECT_EQ(who(a, kept), "kept");
  EXPECT_EQ(a.List()->size(), 1u);
}

TEST_F(AccountsTest, ReopenedAndSharedBetweenConnections) {
  std::string token;
  {
    auto db = open();
    Accounts a(*db);
    ASSERT_FALSE(a.Init());
    token = *a.Add("alice");
  }
  // The file holds no token, only its digest.
  {
    // Reads the database file and its write-ahead log together, because a recent write may still
    // sit only in the -wal file. Neither may contain the token's text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::ifstream wal(path + "-wal", std::ios::binary);
    ss << wal.rdbuf();
    EXPECT_EQ(ss.str().find(token), std::string::npos);
  }
  auto server = open();
  auto tool = open();
  Accounts as(*server), at(*tool);
  // Init on a table that already exists must succeed on both connections.
  ASSERT_FALSE(as.Init());
  ASSERT_FALSE(at.Init());
  EXPECT_EQ(who(as, token), "alice");

  // One connection writes while another keeps reading.
  std::thread writer([&] {
    // i runs from 1 to 4, so four accounts are added; with alice, List must see 5.
    for (int i = 1; i < 5; ++i) ASSERT_TRUE(at.Add("h" + std::to_string(i)));
  });
  // These reads interleave with the writer's commits, and each one must still find alice without
  // an error.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(who(as, token), "alice");
  writer.join();
  EXPECT_EQ(as.List()->size(), 5u);
}

// A database whose accounts were kept in table holders, beside a key share.
TEST_F(AccountsTest, TakesInTheAccountsOfAnEarlierTable) {
  const std::string token(64, 'c');
  unsigned char d[SHA256_DIGEST_LENGTH];
  // The digest of any 64-character token is stored directly, in the form Add stores it.
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), d);
  {
    auto db = open();
    ASSERT_FALSE(db->Exec(
        "CREATE TABLE holders (name TEXT PRIMARY KEY NOT NULL, share INTEGER NOT NULL UNIQUE,"
        " token_sha256 BLOB NOT NULL, created_at TEXT NOT NULL)"));
    Statement ins = db->Prepare("INSERT INTO holders VALUES ('carol', 2, ?1, '2026-01-02T03:04:05Z')");
    ins.BindBlob(1, std::string_view(reinterpret_cast<const char*>(d), sizeof d));
    ASSERT_FALSE(ins.Run());
  }
  // The first start takes the holders' row in; the second must find it again without duplicating
  // it, so List stays at one.
  for (int start = 0; start < 2; ++start) {
    auto db = open();
    Accounts a(*db);
    ASSERT_FALSE(a.Init());
    EXPECT_EQ(who(a, token), "carol");
    ASSERT_EQ(a.List()->size(), 1u);
    // created_at is carried over from the earlier table unchanged.
    EXPECT_EQ((*a.List())[0].createdAt, "2026-01-02T03:04:05Z");
  }
}

// A table the accounts cannot be read or written in is refused at Init, its fault named;
// one that differs only in what the accounts never touch is taken.
TEST_F(AccountsTest, RefusesATableOfAnotherShape) {
  struct Case {
    const char* schema;
    std::string want;  // empty: taken
  };
  // Refused: a missing name or created_at column, or a NOT NULL column without a default that Add
  // would leave empty. Taken: column names differing only in case, and extra columns that are
  // nullable or have a default.
  const Case cases[] = {
      {"CREATE TABLE accounts (x)", "table accounts has another shape: no column name"},
      {"CREATE TABLE accounts (name, token_sha256)", "table accounts has another shape: no column created_at"},
      {"CREATE TABLE accounts (name, token_sha256, created_at, owner NOT NULL)",
       "table accounts has another shape: column owner needs a value"},
      {"CREATE TABLE accounts (NAME TEXT PRIMARY KEY, Token_SHA256 BLOB, created_at TEXT)", ""},
      {"CREATE TABLE accounts (id INTEGER PRIMARY KEY NOT NULL, name UNIQUE, token_sha256, created_at,"
       " owner TEXT NOT NULL DEFAULT '', note TEXT)", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path);
    auto db = open();
    ASSERT_FALSE(db->Exec(c.schema));
    Accounts a(*db);
    Error err = a.Init();
    // Init's message is prefixed with the database path.
    EXPECT_EQ(err.Message(), c.want.empty() ? "" : path + ": " + c.want) << c.schema;
    if (!err) {
      // An accepted table must also take a write.
      EXPECT_TRUE(a.Add("alice")) << c.schema;
    }
  }
}

// Connections that open a new file at the same time all open it: the switch to WAL,
// which SQLite answers busy at once while another connection holds the file, waits.
TEST_F(AccountsTest, ConnectionsOpenANewFileAtOnce) {
  // Fifty rounds of eight simultaneous first opens make the busy answer to the WAL switch likely
  // to occur.
  for (int round = 0; round < 50; ++round) {
    // The file and its WAL and shared-memory files are removed, so each round starts with no
    // database at all.
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    std::vector<std::thread> openers;
    std::atomic<int> opened{0};
    for (int i = 0; i < 8; ++i) {
      openers.emplace_back([&] {
        auto db = Database::Open(path);
        // Either a failed Open or a failed Init counts against the round.
        Error err = db ? Accounts(**db).Init() : db.error();
        EXPECT_FALSE(err) << err.Message();
        if (!err) ++opened;
      });
    }
    for (auto& t : openers) t.join();
    ASSERT_EQ(opened, 8) << "round " << round;
  }
}

TEST_F(AccountsTest, WithAccountLetsOnlyAccountsThrough) {
  auto db = open();
  Accounts a(*db);
  ASSERT_FALSE(a.Init());
  std::string token = *a.Add("alice");
  Router router;
  router.GET("/mine", WithAccount(a, [](RequestEvent& e, const Account& acc) { return e.JSON(200, Object({{"name", acc.name}})); },
                                  "token please"));
  std::string forged = token;
  // Changes the first character while keeping the length, so the token belongs to no account.
  forged[0] = forged[0] == 'a' ? 'b' : 'a';
  struct Case {
    std::string authorization;
    int status;
    std::string body;
  };
  // An absent header, another scheme and an empty bearer token all count as missing, and a wrong
  // or oversized token is unknown. The scheme matches in any case, and spaces around the token are
  // ignored.
  const Case cases[] = {
      {"", 401, "{\"error\":\"token please\"}\n"},
      {"Basic " + token, 401, "{\"error\":\"token please\"}\n"},
      {"Bearer ", 401, "{\"error\":\"token please\"}\n"},
      {"Bearer " + forged, 401, "{\"error\":\"unknown token\"}\n"},
      {"Bearer " + std::string(4096, 'f'), 401, "{\"error\":\"unknown token\"}\n"},
      {"Bearer " + token, 200, "{\"name\":\"alice\"}\n"},
      {"bearer  " + token + " ", 200, "{\"name\":\"alice\"}\n"},
  };
  for (const auto& c : cases) {
    Headers h;
    if (!c.authorization.empty()) h.emplace("Authorization", c.authorization);
    RequestEvent e("GET", "/mine", h, "");
    // A 401 is an answer, not a failure, so Dispatch returns no error in any case.
    EXPECT_FALSE(router.Dispatch(e));
    // Only the first 20 characters are shown, which keeps the 4096-character case readable.
    EXPECT_EQ(e.Status(), c.status) << c.authorization.substr(0, 20);
    EXPECT_EQ(e.AnswerBody(), c.body);
  }
}

}  // namespace
}  // namespace webapp
