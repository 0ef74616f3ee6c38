#pragma once
// The watchdog's work: check every few seconds that the client service still runs, and when it has
// gone, do what its own disconnect would have done, then end.
#include <cstdint>
#include <string>

#include "watchdog/Lifecycle.h"

namespace watchdog {

// `ps -p PID`: alive when ps succeeds and the line after its header holds the PID.
bool checkProcessExists(std::int64_t pid);

// The loop; returns after the exit signal (never under the `run` command, where there is none),
// or ends the process after a clean-up.
void monitor(std::int64_t pid, std::int64_t interval, ExitSignal* exit);

// Routes back through the physical gateway, tunnel interface down, DNS and IPv6 reset.
void RemoveFirewallRules(const std::string& wgInterfaceName, const std::string& wgExternalIP,
                         const std::string& defaultGateway, const std::string& defaultInterface);

}  // namespace watchdog
