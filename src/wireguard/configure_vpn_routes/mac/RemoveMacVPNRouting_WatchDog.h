#pragma once
// The watchdog's route teardown for a client service that died: the same host changes as the
// client's RemoveMacVPNRouting, from the values the client recorded (the tunnel's halves only when
// recorded as made), with every step
// logged by number. A step that fails or times out does not stop the others nor the give-back of
// split tunnelling, DNS and IPv6; the result then names each failed step ("cleanup failed: step 1:
// exit status 1; step 3: timed out after 3s").
#include <string>

#include "platform/base/Error.h"

namespace configure_vpn_routes {

base::Result<void> RemoveMacVPNRouting_WatchDog(const std::string& interfaceName, const std::string& serverIP,
                                                const std::string& defaultGateway,
                                                const std::string& defaultInterface, bool tunnelHalves);

}  // namespace configure_vpn_routes
