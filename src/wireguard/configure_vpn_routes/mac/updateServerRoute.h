#pragma once
#include <string>

#include "platform/base/Error.h"

namespace configure_vpn_routes {

// After a network switch: the default route back on the tunnel and the server's host route through
// the recorded (new) default gateway. Runs under the host-change lock.
base::Result<void> updateServerRoute(const std::string& serverIP);

}  // namespace configure_vpn_routes
