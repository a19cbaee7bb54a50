/*
 * Tests App end to end. Running serves an application on a loopback port in a thread of its own
 * and hands back the bound address through onListening; start runs the command line with output
 * captured. The tests check that serve hooks run in binding order before the first request, and
 * that the database persists across Serves. They also check that a hook that fails or does not
 * call Next ends Serve before listening, and that a taken address fails before any hook or
 * directory work. The server's own error answers must be JSON, and added commands are parsed and
 * listed in the usage text.
 */
#include "webapp/app.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "http/testing/raw_client.h"

namespace webapp {
namespace {

using lattice::Error;

std::string tempDir() {
  char tmpl[] = "/tmp/webapp_app_XXXXXX";
  EXPECT_NE(mkdtemp(tmpl), nullptr);
  return tmpl;
}

// Serves app on a free loopback port in a thread of its own.
class Running {
 public:
  // The constructor blocks until the serve thread reports. It receives either the bound address
  // from onListening or an empty string when Serve returned without listening.
  Running(App& app, std::string dir) : app_(app) {
    auto addr = bound_.get_future();
    thread_ = std::thread([this, dir] {
      ServeOptions o{"127.0.0.1:0", dir, [this](const std::string& a) { report(a); }};
      result_ = app_.Serve(o);
      // Reporting after Serve returns keeps the constructor from waiting forever when Serve fails
      // before listening; report ignores this call when onListening has already reported.
      report("");
    });
    addr_ = addr.get();
  }
  ~Running() { (void)Result(); }  // the tests that expect an outcome ask for it
  const std::string& Addr() const { return addr_; }
  httplib::Client Client() const { return httplib::Client("http://" + addr_); }
  // Stop comes before join because Serve returns only once stopped. A second call after Result
  // finds no server, so Stop returns false and the thread is no longer joinable.
  Error Result() {
    app_.Stop();
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  void report(const std::string& a) {
    // A promise takes one value; the atomic exchange lets only the first of the two reports set
    // it.
    if (!reported_.exchange(true)) bound_.set_value(a);
  }
  App& app_;
  std::promise<std::string> bound_;
  std::atomic<bool> reported_{false};
  std::thread thread_;
  std::string addr_;
  Error result_;
};

TEST(AppTest, ServeHookRunsBeforeTheFirstRequest) {
  // The directory lies two levels below the temporary one, so Serve must create the missing
  // parents.
  std::string dir = tempDir() + "/fresh/data";
  auto app = NewApp();
  std::atomic<bool> ready{false};
  std::vector<std::string> order;
  app->OnServe().BindFunc([&](ServeEvent& e) {
    order.push_back("first");
    // The sleep shows that requests wait for the hook: the first GET below already sees ready as
    // true.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a slow start-up
    EXPECT_NE(e.app.DB(), nullptr);  // the database is open for the hook
    ready = true;
    e.router.GET("/ready/{id}", [&](RequestEvent& r) { return r.JSON(200, Object({{"ready", bool(ready)}, {"id", r.PathValue("id")}})); });
    e.router.POST("/echo", [](RequestEvent& r) {
      std::string name = "none";
      (void)r.BindBody(BodyFields().Text("name", &name));  // a bad body leaves "none"
      return r.JSON(200, Object({{"name", name}}));
    });
    // Next reaches the second handler; without it Serve would fail with a hook that did not
    // continue.
    return e.Next();
  });
  app->OnServe().BindFunc([&](ServeEvent& e) {
    order.push_back("second");
    return e.Next();
  });
  // Set before Serve, which reads it when serving begins; the 2000-character body below exceeds
  // this 1024-byte limit and gets 413.
  app->Settings().maxBodyBytes = 1024;
  {
    Running run(*app, dir);
    ASSERT_FALSE(run.Addr().empty());
    // Both hooks have run by the time the constructor returns, because onListening is called only
    // after the chain continues.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    auto cli = run.Client();
    auto r = cli.Get("/ready/x1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{\"id\":\"x1\",\"ready\":true}\n");
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");

    struct Case {
      std::string method, path, body;
      int status;
      std::string answer;
    };
    // /ready/a/b shows that {id} matches one path segment. PUT on a known path gets 405, a JSON
    // key is matched in any case, and a form body is not JSON, so name stays "none".
    const Case cases[] = {
        {"GET", "/ready/a/b", "", 404, "{\"error\":\"not found\"}\n"},
        {"GET", "/nowhere", "", 404, "{\"error\":\"not found\"}\n"},
        {"PUT", "/ready/x", "", 405, "{\"error\":\"method not allowed\"}\n"},
        {"POST", "/echo", "{\"NAME\":\"zed\"}", 200, "{\"name\":\"zed\"}\n"},
        {"POST", "/echo", "name=zed", 200, "{\"name\":\"none\"}\n"},
        {"POST", "/echo", "{\"name\":\"" + std::string(2000, 'a') + "\"}", 413,
         "{\"error\":\"request body too large\"}\n"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.method + " " + c.path);
      httplib::Result res = c.method == "GET"  ? cli.Get(c.path.c_str())
                            : c.method == "PUT" ? cli.Put(c.path.c_str(), c.body, "application/json")
                                                : cli.Post(c.path.c_str(), c.body, "application/json");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status);
      EXPECT_EQ(res->body, c.answer);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(dir + "/data.db"));
  // Removes the temporary root, two levels above dir.
  std::filesystem::remove_all(std::filesystem::path(dir).parent_path().parent_path());
}

TEST(AppTest, DatabaseCreatedThenReopened) {
  std::string dir = tempDir();
  std::string token;
  {
    auto app = NewApp();
    app->OnServe().BindFunc([&](ServeEvent& e) {
      // The accounts are open before the hook runs, so a hook can add one.
      token = *e.app.Accounts()->Add("alice");
      return e.Next();
    });
    Running run(*app, dir);
    EXPECT_FALSE(run.Result());
  }
  auto app = NewApp();
  std::optional<Account> found;
  app->OnServe().BindFunc([&](ServeEvent& e) {
    // A second app on the same directory authenticates the token made by the first, so the digest
    // was kept in the file.
    found = *e.app.Accounts()->Authenticate(token);
    return e.Next();
  });
  Running run(*app, dir);
  EXPECT_FALSE(run.Result());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "alice");
  std::filesystem::remove_all(dir);
}

TEST(AppTest, HookThatStopsTheChainEndsServe) {
  std::string dir = tempDir();
  struct Case {
    std::function<Error(ServeEvent&)> hook;
    std::string want;
  };
  const Case cases[] = {
      {[](ServeEvent&) { return Error(); }, "serve: a serve hook did not continue"},
      {[](ServeEvent&) { return lattice::Errorf("keys failed"); }, "keys failed"},
  };
  for (const auto& c : cases) {
    auto app = NewApp();
    app->OnServe().BindFunc(c.hook);
    // onListening fails the test if it is called, since Serve must end before listening.
    Error err = app->Serve({"127.0.0.1:0", dir, [](const std::string&) { ADD_FAILURE() << "listened"; }});
    EXPECT_EQ(err.Message(), c.want);
  }
  auto app = NewApp();
  // Without a colon the address is refused before anything is bound.
  EXPECT_EQ(app->Serve({"127.0.0.1", dir, nullptr}).Message(), "serve: bad address 127.0.0.1 (want host:port)");
  std::filesystem::remove_all(dir);
}

TEST(AppTest, TakenAddressEndsServeBeforeTheHook) {
  int port = 0;
  // holder keeps the port taken for the length of the test.
  int holder = http::testing::ListenLoopback(&port);
  ASSERT_GE(holder, 0);
  std::string addr = "127.0.0.1:" + std::to_string(port);
  std::string dir = tempDir() + "/never";
  auto app = NewApp();
  bool ran = false;
  app->OnServe().BindFunc([&](ServeEvent& e) {
    ran = true;
    return e.Next();
  });
  Error err = app->Serve({addr, dir, nullptr});
  ::close(holder);
  EXPECT_EQ(err.Message(), "serve: cannot bind " + addr + ": Address already in use");
  EXPECT_FALSE(ran);
  // The bind fails before OpenDataDir, so the directory is never created.
  EXPECT_FALSE(std::filesystem::exists(dir));
  std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
}

TEST(AppTest, AnswersOfTheServerItselfAreJSON) {
  std::string dir = tempDir();
  auto app = NewApp();
  app->OnServe().BindFunc([](ServeEvent& e) { return e.Next(); });
  Running run(*app, dir);
  int port = std::stoi(run.Addr().substr(run.Addr().rfind(':') + 1));
  struct Case {
    std::string raw;
    int status;
    std::string body;
  };
  // A malformed header, a 9000-character request line and a 70000-byte header line are answered by
  // the server itself, before any route.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400, "{\"error\":\"bad request\"}\n"},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414, "{\"error\":\"request line too long\"}\n"},
      {"GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431,
       "{\"error\":\"request header fields too large\"}\n"},
  };
  for (const auto& c : cases) {
    auto a = http::testing::Exchange(port, c.raw, std::chrono::seconds(5));
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_NE(a.head.find("Content-Type: application/json\r\n"), std::string::npos) << a.head;
  }
  std::filesystem::remove_all(dir);
}

// Runs the command line in this process, with standard output captured.
int start(App& app, std::vector<std::string> args, std::string* out) {
  // argv points into args, which lives until Start returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  std::ostringstream capture;
  // Standard error goes into the same capture, so out holds errors and usage text alongside normal
  // output.
  auto* saved = std::cout.rdbuf(capture.rdbuf());
  std::streambuf* savedErr = std::cerr.rdbuf(capture.rdbuf());
  int rc = app.Start(int(argv.size()), argv.data());
  std::cout.rdbuf(saved);
  std::cerr.rdbuf(savedErr);
  *out = capture.str();
  return rc;
}

TEST(AppTest, CommandsOfTheApplication) {
  std::string dir = tempDir();
  // A command that opens the data directory and adds the accounts it is given.
  auto withCommand = [&] {
    auto app = NewApp();
    App* a = app.get();
    app->AddCommand({"account",
                     {{"account NAME... [--dir DIR]", "adds accounts"}},
                     [a](const std::vector<std::string>& args) {
                       cli::FlagSet fs("tool account");
                       std::string& d = fs.String("dir", a->DefaultDataDir(), "data directory");
                       std::vector<std::string> names;
                       if (auto r = ParseCommandArgs(fs, args, &names, a->Usage())) return *r;
                       if (names.empty() || a->OpenDataDir(d)) return 2;
                       for (const auto& n : names) std::cout << n << " " << bool(a->Accounts()->Add(n)) << "\n";
                       return 0;
                     }});
    // A serve flag whose value is checked before anything is opened.
    auto rounds = std::make_shared<int64_t>(1);
    app->OnServeFlags([rounds](cli::FlagSet& fs) { fs.IntVar(*rounds, "rounds", 1, "rounds to run"); },
                      [rounds] { return *rounds < 1 ? lattice::Errorf("--rounds must be positive") : Error(); });
    return app;
  };
  std::string out;
  // "--" ends the flags, so the "--dir" after it is a name and yields the third line.
  ASSERT_EQ(start(*withCommand(), {"/usr/bin/tool", "account", "alice", "--dir", dir, "bob", "--", "--dir"}, &out), 0) << out;
  EXPECT_EQ(out, "alice 1\nbob 1\n--dir 1\n");
  // The --dir=VALUE form also works; alice already exists from the previous run, so her Add fails
  // and prints 0.
  ASSERT_EQ(start(*withCommand(), {"tool", "account", "--dir=" + dir, "alice", "dave"}, &out), 0) << out;
  EXPECT_EQ(out, "alice 0\ndave 1\n");

  // The command's lines beside serve's, in one column.
  ASSERT_EQ(start(*withCommand(), {"tool", "-h"}, &out), 0);
  EXPECT_EQ(out,
            "Usage:\n"
            "  tool serve [--http ADDR] [--dir DIR] [flags]   serve HTTP (see tool serve -h)\n"
            "  tool account NAME... [--dir DIR]               adds accounts\n"
            "\n"
            "--http defaults to 127.0.0.1:8090, --dir to ./tool_data.\n");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string has;
  };
  // "tool" alone prints usage with status 2. An account command with no names returns 2 from the
  // command itself. --rounds 0 fails the check before any directory is opened.
  const Case cases[] = {
      {{"tool"}, 2, "tool account NAME..."},
      {{"tool", "serve", "-h"}, 0, "  --http string\n"},
      // Flags are named in errors as the usage texts write them.
      {{"tool", "serve", "--bogus"}, 2, "flag provided but not defined: --bogus\n"},
      {{"tool", "serve", "-http"}, 2, "flag needs an argument: --http\n"},
      {{"tool", "account", "x", "--dir"}, 2, "flag needs an argument: --dir\nUsage:\n"},
      {{"tool", "account", "-h"}, 0, "Usage:\n"},
      {{"tool", "account", "--dir", dir}, 2, ""},
      {{"tool", "frobnicate"}, 2, "unknown command frobnicate\n"},
      // A negative number is a positional argument, not a flag.
      {{"tool", "account", "-5", "--dir", dir}, 0, "-5 1\n"},
      {{"tool", "serve", "--dir", dir + "/unmade", "--rounds", "0"}, 2, "--rounds must be positive\nUsage of tool serve:\n"},
  };
  for (const auto& c : cases) {
    // Each case runs on a fresh app built by withCommand.
    EXPECT_EQ(start(*withCommand(), c.args, &out), c.status) << c.args.back() << ": " << out;
    EXPECT_NE(out.find(c.has), std::string::npos) << out;
  }
  // The failed --rounds check ran before OpenDataDir, so the directory was never made.
  EXPECT_FALSE(std::filesystem::exists(dir + "/unmade"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace webapp
