// The vault program's command "holder": "holder add NAME SHARE" makes a key holder and
// prints its bearer token, the one time it is shown; "holder list" lists the holders.
#pragma once

#include "webapp/webapp.h"

namespace murello {

// The command over app's data directory, for share indexes in [0, shares).
webapp::Command HolderCommand(webapp::App& app, int shares);

}  // namespace murello
