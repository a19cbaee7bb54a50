/*
 * Runs a handler on one request and turns whatever it does into one answer for a sink. RunHandler
 * attaches the sink to the Response so a deferred Responder can reach it, then either delivers the
 * Response itself or leaves the answer to the Responder. Call pairs RunHandler with a Waiter,
 * whose promise keeps the first answer, and blocks on its future.
 */
#include "http/call.h"

#include <future>
#include <mutex>

namespace http {

namespace {

// The one answer of a Call, from whichever thread gives it first.
class Waiter final : public AnswerSink {
 public:
  void Deliver(Response w) override {
    // call_once turns any later Deliver or Abandon into a no-op rather than a second set_value,
    // which std::promise would reject by throwing.
    std::call_once(once_, [&] { answer_.set_value(std::move(w)); });
  }
  void Abandon() override {
    std::call_once(once_, [&] {
      Response w;
      WriteError(w, 500, "internal error");
      answer_.set_value(std::move(w));
    });
  }
  std::future<Response> Answer() { return answer_.get_future(); }

 private:
  std::once_flag once_;
  std::promise<Response> answer_;
};

}  // namespace

void RunHandler(const Handler& handler, const Request& r, const std::shared_ptr<AnswerSink>& sink) {
  Response w;
  w.AttachSink(sink, r.cancel);
  try {
    handler(r, w);
    // Once deferred, the answer is the Responder's.
    if (!w.Deferred()) {
      w.AttachSink(nullptr, nullptr);
      sink->Deliver(std::move(w));
    }
  } catch (...) {
    // After Defer, the answer belongs to the Responder; the tests show that unwinding it unsent
    // still yields 500.
    if (!w.Deferred()) sink->Abandon();
  }
}

Response Call(const Handler& handler, const Request& r) {
  auto waiter = std::make_shared<Waiter>();
  auto answer = waiter->Answer();
  RunHandler(handler, r, waiter);
  return answer.get();
}

}  // namespace http
