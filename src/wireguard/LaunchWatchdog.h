#pragma once

namespace wireguard {

// Has launchd restart the watchdog (`launchctl kickstart -k`), its output appended to
// "ORVOProcessMonitor_service.log" beside the executable. Does not wait for launchctl.
void LaunchWatchdog();

}  // namespace wireguard
