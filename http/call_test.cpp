/*
 * Checks Call end to end. A table of handlers answers directly, defers to a detached thread,
 * defers and drops the Responder, throws, or throws while holding a Responder; each case names the
 * status and body Call must return. A second test checks that the Responder's Cancelled follows
 * the request's cancel flag.
 */
#include "http/call.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace http {
namespace {

TEST(CallTest, AnswersDirectDeferredDroppedAndThrown) {
  struct Case {
    const char* name;
    Handler handler;
    int status;
    std::string body;
  };
  const std::vector<Case> cases{
      {"direct", [](const Request& r, Response& w) { w.body = r.path; }, 200, "/p"},
      {"deferred to another thread",
       [](const Request& r, Response& w) {
         // The thread copies r and owns the Responder, so it outlives the handler; Call still
         // waits, because the answer exists only once out.Send runs.
         std::thread([r, out = w.Defer()]() mutable {
           Response later;
           later.status = 201;
           later.body = r.path + " later";
           out.Send(std::move(later));
         }).detach();
       },
       201, "/p later"},
      {"deferred and dropped", [](const Request&, Response& w) { (void)w.Defer(); }, 500, "internal error\n"},
      {"thrown", [](const Request&, Response&) { throw std::runtime_error("x"); }, 500, "internal error\n"},
      {"thrown after deferring, the Responder unwound",
       [](const Request&, Response& w) {
         Responder out = w.Defer();
         throw std::runtime_error("x");
       },
       500, "internal error\n"},
  };
  Request r;
  r.path = "/p";
  for (const auto& c : cases) {
    Response w = Call(c.handler, r);
    EXPECT_EQ(w.status, c.status) << c.name;
    EXPECT_EQ(w.body, c.body) << c.name;
  }
}

TEST(CallTest, TheRespondersCancelIsTheRequests) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  Request r;
  r.cancel = flag;
  // A default Request has no cancel flag and reads as not cancelled.
  EXPECT_FALSE(Request().Cancelled());
  Response w = Call(
      [&](const Request& req, Response& w) {
        Responder out = w.Defer();
        EXPECT_FALSE(out.Cancelled());
        // Setting the shared flag mid-handler must show through both the request and the
        // Responder, proving they read the same flag.
        flag->store(true);
        EXPECT_TRUE(req.Cancelled());
        EXPECT_TRUE(out.Cancelled());
        // A default Response, which Call must return with status 200.
        out.Send(Response{});
      },
      r);
  EXPECT_EQ(w.status, 200);
}

}  // namespace
}  // namespace http
