// The one HTTP/1.1 serving layer of the repository's services: request and answer types,
// the request parser with its limits, exclusive listening sockets and the server.
#pragma once

#include "http/call.h"
#include "http/listener.h"
#include "http/message.h"
#include "http/parser.h"
#include "http/server.h"
