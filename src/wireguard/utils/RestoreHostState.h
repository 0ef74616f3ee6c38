#pragma once
// Gives the host back everything the host-state record holds, for a clean-up that has no other
// knowledge of what was changed (the watchdog's, after the service died).
#include "platform/base/Error.h"

namespace utils {

// Deletes the recorded exclude routes and gives every recorded network service its own DNS
// servers and IPv6 setting back (only where the product's values are still in place); the record
// goes once nothing is left in it. Succeeds at once without a record; otherwise the first
// failure, whose part stays recorded for the next clean-up.
base::Result<void> RestoreHostState();

}  // namespace utils
