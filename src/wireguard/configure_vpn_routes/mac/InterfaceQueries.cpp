#include "wireguard/configure_vpn_routes/mac/InterfaceQueries.h"

#include <algorithm>

#include "platform/net/Interfaces.h"
#include "wireguard/default_gateway/mac/RoutingTable.h"
#include "wireguard/utils/macBSDtoNW.h"

namespace configure_vpn_routes {
namespace {

using default_gateway::RouteLine;

bool Has(const std::vector<RouteLine>& routes, std::string_view destination, std::string_view interfaceName) {
  return std::ranges::any_of(routes, [&](const RouteLine& r) {
    return r.destination == destination && r.interfaceName == interfaceName && !r.Scoped();
  });
}

}  // namespace

base::Result<HostView> LookAtHost(const RoutingState& routing, const std::string& serverIP) {
  auto routes = default_gateway::Routes();
  if (!routes) return base::Fail(routes.error());
  auto services = utils::EnabledServiceOrder();
  if (!services) return base::Fail(services.error());
  auto interfaces = net::ListInterfaces();
  if (!interfaces) return base::Fail(interfaces.error());

  HostView view;
  view.physical = default_gateway::PhysicalNetworkUnder(
      *services, default_gateway::DefaultsAmong(*routes), {routing.defaultGateway, routing.defaultInterface}, *interfaces);
  const std::string& tunnel = routing.wgInterfaceName;
  view.tunnelHoldsDefault = Has(*routes, "default", tunnel);
  view.halvesStand = Has(*routes, "0/1", tunnel) && Has(*routes, "128.0/1", tunnel);
  view.serverRouteStands = std::ranges::any_of(*routes, [&](const RouteLine& r) {
    return r.destination == serverIP && r.gateway == routing.defaultGateway && !r.Scoped();
  });
  return view;
}

}  // namespace configure_vpn_routes
