#include "wireguard/configure_vpn_routes/mac/InterfaceQueries.h"

#include <net/if.h>

#include <algorithm>

#include "platform/net/Interfaces.h"
#include "wireguard/configure_vpn_routes/mac/RoutingState.h"

namespace configure_vpn_routes {

base::Result<std::vector<default_gateway::PhysicalRoute>> EligibleInterfaces() {
  auto eligible = default_gateway::PhysicalRoutesInServiceOrder();
  if (!eligible) return base::Fail(eligible.error());
  if (!eligible->empty()) return eligible;

  auto interfaces = net::ListInterfaces();
  if (!interfaces) return base::Fail(interfaces.error());
  const std::string tunnel = CurrentRoutingState().wgInterfaceName;
  const bool tunnelUp = !tunnel.empty() && std::ranges::any_of(*interfaces, [&](const net::NetworkInterface& i) {
    return i.name == tunnel && (i.flags & IFF_UP) != 0;
  });
  if (tunnelUp) return std::vector<default_gateway::PhysicalRoute>{{.gateway = "", .interfaceName = tunnel}};
  return base::Fail("no active network interfaces found");
}

}  // namespace configure_vpn_routes
