#pragma once
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "wireguard/configure_vpn_routes/mac/RoutingState.h"
#include "wireguard/default_gateway/mac/PhysicalNetwork.h"

namespace configure_vpn_routes {

// What one look at the host shows the network change monitor: the physical network under the
// tunnel (default_gateway::PhysicalNetworkUnder, from the recorded one), and which of the tunnel's
// routes still stand. configd may delete the tunnel's default at any moment and flushes every
// static route when it starts; a link that goes away takes the server's host route with it.
struct HostView {
  std::optional<default_gateway::PhysicalRoute> physical;  // none: no network there
  bool tunnelHoldsDefault = false;  // the unscoped default goes through the tunnel
  bool halvesStand = false;         // 0/1 and 128.0/1 go through the tunnel
  bool serverRouteStands = false;   // the server's host route goes through the physical gateway
};

// One netstat, one networksetup and the interface list. Fails when the routing table or the
// service order cannot be read.
base::Result<HostView> LookAtHost(const RoutingState& routing, const std::string& serverIP);

}  // namespace configure_vpn_routes
