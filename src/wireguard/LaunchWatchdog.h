#pragma once

namespace wireguard {

// Has launchd restart the watchdog (`launchctl kickstart -k`), its output appended to
// "ORVOProcessMonitor_service.log" beside the executable. Does not wait for launchctl; the posts to
// the watchdog do, and what was pending for the watchdog before is dropped.
void LaunchWatchdog();

}  // namespace wireguard
