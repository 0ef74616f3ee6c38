#pragma once
#include "platform/base/Error.h"

namespace wireguard {

// Has launchd restart the watchdog (`launchctl kickstart -k`) and waits for launchctl: a job that is
// not loaded (exit status 113) is bootstrapped from its definition and kicked again. launchctl's
// output is appended to "ORVOProcessMonitor_service.log" beside the executable. Posts to the
// watchdog wait meanwhile. Fails when no watchdog could be started: a connect without one would
// have nobody to give the host back after a crash.
base::Result<void> LaunchWatchdog();

}  // namespace wireguard
