#pragma once
// How long launchd gives each daemon between SIGTERM and SIGKILL (its ExitTimeOut), chosen together
// with what the daemons do in that time and with how long `launchctl bootout` is waited for (it
// returns once the job has ended): platform/exec's launchctl limit of 70 s outlasts both.
//   orvo-service: a stop while connected is a disconnect with short command limits, about a second
//     when the tools answer, well under 30 s when some hang; the peer removal waits 5 s at most.
//   ORVOProcessMonitor: waits up to ServiceExitTimeOut + 5 s for the service to end its connection
//     or to be killed, then cleans up what is left.
#include <chrono>

namespace config {

inline constexpr std::chrono::seconds ServiceExitTimeOut{30};
// The longest any host command of a stopping daemon may take (at a shutdown the tools may hang
// with configd and the name service gone).
inline constexpr std::chrono::seconds StopCommandLimit{2};
inline constexpr std::chrono::seconds MonitorWaitForService = ServiceExitTimeOut + std::chrono::seconds(5);
inline constexpr std::chrono::seconds MonitorExitTimeOut{60};

}  // namespace config
