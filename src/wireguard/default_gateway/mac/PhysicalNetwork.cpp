#include "wireguard/default_gateway/mac/PhysicalNetwork.h"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

#include "platform/base/Log.h"
#include "wireguard/default_gateway/mac/RoutingTable.h"
#include "wireguard/utils/macBSDtoNW.h"

namespace default_gateway {
namespace {

const DefaultRoute* Primary(const std::vector<DefaultRoute>& routes) {
  const auto primary = std::ranges::find_if(routes, [](const DefaultRoute& r) { return !r.Scoped(); });
  return primary == routes.end() ? nullptr : &*primary;
}

// The device's physical default: its primary one before its scoped one.
const DefaultRoute* PhysicalDefaultOf(const std::string& device, const std::vector<DefaultRoute>& routes) {
  const DefaultRoute* best = nullptr;
  for (const DefaultRoute& route : routes) {
    if (route.interfaceName != device || !route.Physical()) continue;
    if (best == nullptr || (best->Scoped() && !route.Scoped())) best = &route;
  }
  return best;
}

base::Result<std::vector<PhysicalRoute>> InServiceOrder(const std::vector<DefaultRoute>& routes) {
  auto services = utils::EnabledNetworkServices();
  if (!services) return base::Fail(services.error());
  std::vector<PhysicalRoute> physical;
  for (const utils::NetworkService& service : *services) {
    const bool listed = std::ranges::any_of(physical, [&](const PhysicalRoute& p) { return p.interfaceName == service.device; });
    if (listed) continue;
    if (const DefaultRoute* best = PhysicalDefaultOf(service.device, routes)) {
      physical.push_back({best->gateway, best->interfaceName});
    }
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
  return InServiceOrder(*routes);
}

base::Result<PhysicalRoute> FindPhysicalRoute() {
  auto routes = DefaultRoutes();
  if (!routes) return base::Fail(routes.error());
  if (const DefaultRoute* primary = Primary(*routes); primary != nullptr && primary->Physical()) {
    return PhysicalRoute{primary->gateway, primary->interfaceName};
  }
  auto ordered = InServiceOrder(*routes);
  if (!ordered) return base::Fail(ordered.error());
  if (ordered->empty()) return base::Fail("no physical default route found");
  return ordered->front();
}

std::optional<PhysicalRoute> PhysicalNetworkUnder(const std::vector<utils::NetworkService>& services,
                                                  const std::vector<DefaultRoute>& routes,
                                                  const PhysicalRoute& recorded,
                                                  const std::vector<net::NetworkInterface>& interfaces) {
  const bool recordedThere = StillThere(recorded, interfaces);
  for (const utils::NetworkService& service : services) {
    if (const DefaultRoute* best = PhysicalDefaultOf(service.device, routes)) {
      return PhysicalRoute{best->gateway, best->interfaceName};
    }
    if (recordedThere && service.device == recorded.interfaceName) return recorded;
  }
  return std::nullopt;
}

base::Result<void> CheckNoOtherVpnHoldsTheDefault() {
  auto routes = DefaultRoutes();
  if (!routes) {
    base::Logf("default route not checked: {}", routes.error().Message());
    return {};
  }
  const DefaultRoute* primary = Primary(*routes);
  if (primary == nullptr || !IsVpnInterface(primary->interfaceName)) return {};
  return base::Fail(fmt::format("connect refused: another VPN's interface {} holds the default route; "
                                "disconnect that VPN first",
                                primary->interfaceName));
}

}  // namespace default_gateway
