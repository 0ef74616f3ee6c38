#pragma once
#include <vector>

#include "platform/base/Error.h"
#include "wireguard/default_gateway/mac/PhysicalNetwork.h"

namespace configure_vpn_routes {

// The interfaces eligible as the active one, each with its gateway: those with a physical default
// route (primary or scoped), in the user's service order. When there is none, the tunnel interface
// while it is up, with an empty gateway. The first element is the one the monitor treats as active.
base::Result<std::vector<default_gateway::PhysicalRoute>> EligibleInterfaces();

}  // namespace configure_vpn_routes
