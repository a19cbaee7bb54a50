// Pieces shared by every program: flags, dated log lines, the compact duration text.
#pragma once

#include "fhe/cmd/cli/duration.h"
#include "fhe/cmd/cli/flags.h"
#include "fhe/cmd/cli/log.h"
