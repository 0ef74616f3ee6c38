#pragma once
// Loads and unloads the two daemons in launchd's system domain, as the desktop UI asks.
#include <string_view>

#include "platform/base/Error.h"

namespace unixHelper {

// Bootstraps the client daemon and, unless launchd knows it already, the watchdog. A failure's text
// is launchctl's own output ("start failed: ..." / "watchdog launch failed: ...").
base::Result<void> startService();

// Boots out the client daemon only; the watchdog stays and restores the host once the client is gone.
base::Result<void> stopService();

}  // namespace unixHelper
