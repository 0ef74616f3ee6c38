#include "wireguard/default_gateway/mac/PhysicalNetwork.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

#include "wireguard/default_gateway/mac/RoutingTable.h"
#include "wireguard/utils/macBSDtoNW.h"

namespace default_gateway {
namespace {

// The interfaces a service's network comes up on: its device, and for a PPPoE service the ppp
// interface it brings up, which the service order never names.
bool Serves(const utils::NetworkService& service, const std::string& interfaceName, PppInterfaces ppp) {
  if (service.device.empty()) return false;
  if (interfaceName == service.device) return true;
  return ppp == PppInterfaces::kPhysical && service.port == "PPPoE" && interfaceName.starts_with("ppp");
}

// The service's physical default: its primary one before its scoped one.
const DefaultRoute* PhysicalDefaultOf(const utils::NetworkService& service, const std::vector<DefaultRoute>& routes,
                                      PppInterfaces ppp) {
  const DefaultRoute* best = nullptr;
  for (const DefaultRoute& route : routes) {
    if (!Serves(service, route.interfaceName, ppp) || !route.Physical(ppp)) continue;
    if (best == nullptr || (best->Scoped() && !route.Scoped())) best = &route;
  }
  return best;
}

std::vector<PhysicalRoute> InServiceOrder(const std::vector<DefaultRoute>& routes,
                                          const std::vector<utils::NetworkService>& services) {
  const PppInterfaces ppp = PppInterfacesOf(services);
  std::vector<PhysicalRoute> physical;
  for (const utils::NetworkService& service : services) {
    const DefaultRoute* best = PhysicalDefaultOf(service, routes, ppp);
    const bool listed = best != nullptr && std::ranges::any_of(physical, [&](const PhysicalRoute& p) {
      return p.interfaceName == best->interfaceName;
    });
    if (best != nullptr && !listed) physical.push_back({best->gateway, best->interfaceName});
  }
  return physical;
}

// The recorded network is still there: its interface up and running, with an address in the
// subnet of its gateway.
bool StillThere(const PhysicalRoute& recorded, const std::vector<net::NetworkInterface>& interfaces) {
  in_addr gateway{};
  if (recorded.interfaceName.empty() || inet_pton(AF_INET, recorded.gateway.c_str(), &gateway) != 1) return false;
  const auto found = std::ranges::find(interfaces, recorded.interfaceName, &net::NetworkInterface::name);
  if (found == interfaces.end() || (found->flags & IFF_UP) == 0 || (found->flags & IFF_RUNNING) == 0) return false;
  return std::ranges::any_of(found->ipv4, [&](const net::Ipv4Address& a) { return a.SameSubnet(ntohl(gateway.s_addr)); });
}

}  // namespace

base::Result<std::vector<PhysicalRoute>> PhysicalRoutesInServiceOrder() {
  auto routes = DefaultRoutes();
  if (!routes) return base::Fail(routes.error());
  auto services = utils::EnabledServiceOrder();
  if (!services) return base::Fail(services.error());
  return InServiceOrder(*routes, *services);
}

base::Result<PhysicalRoute> FindPhysicalRoute() {
  auto routes = DefaultRoutes();
  if (!routes) return base::Fail(routes.error());
  // The service order is read once: what a ppp interface is, and the order of the scoped defaults.
  auto services = utils::EnabledServiceOrder();
  const PppInterfaces ppp = services ? PppInterfacesOf(*services) : PppInterfaces::kVpn;
  if (const DefaultRoute* primary = PrimaryDefault(*routes); primary != nullptr && primary->Physical(ppp)) {
    return PhysicalRoute{primary->gateway, primary->interfaceName};
  }
  if (!services) return base::Fail(services.error());
  const auto ordered = InServiceOrder(*routes, *services);
  if (ordered.empty()) return base::Fail("no physical default route found");
  return ordered.front();
}

std::optional<PhysicalRoute> PhysicalNetworkUnder(const std::vector<utils::NetworkService>& services,
                                                  const std::vector<DefaultRoute>& routes,
                                                  const PhysicalRoute& recorded,
                                                  const std::vector<net::NetworkInterface>& interfaces) {
  const PppInterfaces ppp = PppInterfacesOf(services);
  const bool recordedThere = StillThere(recorded, interfaces);
  for (const utils::NetworkService& service : services) {
    if (const DefaultRoute* best = PhysicalDefaultOf(service, routes, ppp)) {
      return PhysicalRoute{best->gateway, best->interfaceName};
    }
    if (recordedThere && Serves(service, recorded.interfaceName, ppp)) return recorded;
  }
  return std::nullopt;
}

}  // namespace default_gateway
