#pragma once
// Split tunnelling on top of VPN routing: in "exclude" mode each selected address gets a host route
// through the physical gateway; in "include" mode each gets a route through the tunnel and the
// default route goes back to the physical gateway.
#include <chrono>
#include <string>

#include "platform/base/Error.h"

namespace split_tunneling {

// The inputs of the next apply: the physical default gateway and the tunnel interface.
void SetMacDefaultGateway(std::string gateway);
void SetWgInterfaceName(std::string wgInterfaceName);

// The pause between two attempts at the include routes (the tunnel interface may still be coming up).
inline constexpr std::chrono::milliseconds kIncludeRetryPause{2000};
inline constexpr int kIncludeAttempts = 5;

// Applies the stored selection; failures go to the log and to remote log events.
void ConfigureMacOSSplitTunneling(std::chrono::milliseconds includeRetryPause = kIncludeRetryPause);

// Removes the exclude routes of the last apply when the stored mode is "exclude". Always succeeds.
base::Result<void> ResetSplitTunneling();

}  // namespace split_tunneling
