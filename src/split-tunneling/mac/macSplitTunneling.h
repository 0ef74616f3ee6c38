#pragma once
// Split tunnelling on top of VPN routing: in "exclude" mode each selected address gets a host route
// through the physical gateway; in "include" mode each gets a route through the tunnel and the
// default route goes back to the physical gateway.
#include <chrono>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Stop.h"

namespace split_tunneling {

// The inputs of the next apply: the physical default gateway and the tunnel interface.
void SetMacDefaultGateway(std::string gateway);
void SetWgInterfaceName(std::string wgInterfaceName);

// The pause between two attempts at the include routes (the tunnel interface may still be coming up).
inline constexpr std::chrono::milliseconds kIncludeRetryPause{2000};
inline constexpr int kIncludeAttempts = 5;

// Applies the stored selection; failures go to the log and to remote log events. Exclude routes
// made earlier that this selection does not make again are removed first. A stop request ends the
// include retries, and the default route is then left alone.
void ConfigureMacOSSplitTunneling(std::chrono::milliseconds includeRetryPause = kIncludeRetryPause,
                                  base::StopToken stop = {});

// Removes every exclude route made: those of the last exclude apply, whatever the mode is now, and
// those in the host-state record (a crashed process's too), which forgets them. Always succeeds.
base::Result<void> ResetSplitTunneling();

// The last apply was include mode with addresses to route: the tunnel holds only their routes and
// the physical network keeps the default.
bool IncludeModeApplied();

}  // namespace split_tunneling
