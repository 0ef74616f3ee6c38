#include "wireguard/default_gateway/mac/PhysicalNetwork.h"

#include <algorithm>

#include "wireguard/default_gateway/mac/RoutingTable.h"
#include "wireguard/utils/macBSDtoNW.h"

namespace default_gateway {
namespace {

const DefaultRoute* Primary(const std::vector<DefaultRoute>& routes) {
  const auto primary = std::ranges::find_if(routes, [](const DefaultRoute& r) { return !r.Scoped(); });
  return primary == routes.end() ? nullptr : &*primary;
}

base::Result<std::vector<PhysicalRoute>> InServiceOrder(const std::vector<DefaultRoute>& routes) {
  auto services = utils::EnabledNetworkServices();
  if (!services) return base::Fail(services.error());
  std::vector<PhysicalRoute> physical;
  for (const utils::NetworkService& service : *services) {
    const bool listed = std::ranges::any_of(physical, [&](const PhysicalRoute& p) { return p.interfaceName == service.device; });
    if (listed) continue;
    // The primary default of an interface goes before its scoped one.
    const DefaultRoute* best = nullptr;
    for (const DefaultRoute& route : routes) {
      // A ppp interface is no service's device, so what ppp is does not matter here.
      if (route.interfaceName != service.device || !route.Physical(PppInterfaces::kVpn)) continue;
      if (best == nullptr || (best->Scoped() && !route.Scoped())) best = &route;
    }
    if (best != nullptr) physical.push_back({best->gateway, best->interfaceName});
  }
  return physical;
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
  if (const DefaultRoute* primary = Primary(*routes); primary != nullptr && primary->Physical(CurrentPppInterfaces())) {
    return PhysicalRoute{primary->gateway, primary->interfaceName};
  }
  auto ordered = InServiceOrder(*routes);
  if (!ordered) return base::Fail(ordered.error());
  if (ordered->empty()) return base::Fail("no physical default route found");
  return ordered->front();
}

}  // namespace default_gateway
