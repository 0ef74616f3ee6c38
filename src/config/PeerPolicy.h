#pragma once
// The one peer policy of this build, from its settings (config/PeerCheck.h): the service checks
// its control channel's callers with it, orvo-helper the callers of its socket.
#include "platform/base/Error.h"
#include "platform/peer/PeerPolicy.h"

namespace config {

// Made once; an error when the settings are unusable (the program does not start then).
const base::Result<peer::Policy>& PeerPolicy();

}  // namespace config
