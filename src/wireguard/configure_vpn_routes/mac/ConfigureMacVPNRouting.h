#pragma once
// VPN routing: all IPv4 traffic into the tunnel with a host route to the server through the
// physical gateway, and back again at disconnect. Configuration starts the network change monitor.
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "wireguard/configure_vpn_routes/mac/InterfaceQueries.h"

namespace configure_vpn_routes {

// The physical network found under the tunnel.
struct PhysicalNetwork {
  std::string defaultGateway;
  std::string defaultInterface;
};

// Addresses the tunnel interface, re-routes and starts a monitor (stopping one left from an earlier
// configuration). The server address is the settings' ExternalIP. The routing state starts afresh;
// the server route goes through the physical gateway (default_gateway::FindPhysicalRoute), and
// without one nothing is re-routed.
base::Result<PhysicalNetwork> ConfigureMacVPNRouting(const std::string& interfaceName, const std::string& clientIP,
                                                     const std::vector<std::string>& dnsServers);

// Restores the physical default route (left alone when no gateway was recorded), removes the server
// route, takes the tunnel interface down, then resets split tunnelling, DNS and IPv6, also after a
// failed route step, whose error is returned. Stops the monitor first, so that no network switch
// re-routes after it.
base::Result<void> RemoveMacVPNRouting(const std::string& interfaceName);

// Fires the stop signal of the monitor that the last configuration started; nothing when none was.
void MonitorCancel();

}  // namespace configure_vpn_routes
