// The small web framework the vault runs in: an application object with a serve hook,
// a router with one-segment "{name}" wildcards, request events with JSON answers, a
// command line whose serve command starts the HTTP server beside the application's own
// commands, and its own SQLite database (with bearer-token accounts) in its data directory.
#pragma once

#include "webapp/accounts.h"
#include "webapp/app.h"
#include "webapp/body.h"
#include "webapp/database.h"
#include "webapp/json.h"
#include "webapp/router.h"
