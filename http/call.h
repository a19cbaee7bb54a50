// Call: a handler run on one request as the server would run it, for tests of every
// package and for code that forwards a request to a handler of its own.
#pragma once

#include "http/message.h"

namespace http {

// Runs handler on r as the server would and waits for its answer, deferred or not. A
// handler that throws, or a Responder dropped unsent, gives 500 "internal error".
Response Call(const Handler& handler, const Request& r);

// Runs handler on r and gives its answer to sink: the Response, or once the handler
// has deferred it, whatever its Responder gives. A throw before Defer abandons it.
void RunHandler(const Handler& handler, const Request& r, const std::shared_ptr<AnswerSink>& sink);

}  // namespace http
