// Pieces shared by every program: flags, dated log lines, the compact duration text.
#pragma once

#include "cli/duration.h"
#include "cli/flags.h"
#include "cli/log.h"
