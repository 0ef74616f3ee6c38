#include "wireguard/configure_vpn_routes/mac/updateServerRoute.h"

#include <fmt/format.h>

#include "platform/base/Log.h"
#include "platform/exec/Exec.h"
#include "wireguard/configure_vpn_routes/mac/RouteCommand.h"
#include "wireguard/configure_vpn_routes/mac/RoutingState.h"

namespace configure_vpn_routes {

base::Result<void> updateServerRoute(const std::string& serverIP) {
  const RoutingState routing = CurrentRoutingState();
  const std::string hostRoute = serverIP + "/32";
  // The old routes may already be gone with the old network; these three results do not matter.
  (void)RunRoute({"sudo", "route", "-n", "delete", hostRoute});
  (void)RunRoute({"sudo", "route", "-n", "delete", "default"});
  (void)RunRoute({"sudo", "route", "-n", "add", "default", "-interface", routing.wgInterfaceName});
  if (routing.defaultGateway.empty()) return {};

  if (auto r = RunRoute({"sudo", "route", "-n", "add", hostRoute, routing.defaultGateway}); !r && !FileExists(r.error())) {
    return base::Fail(fmt::format("failed to delete route to {} via {}: {}", serverIP, routing.defaultGateway,
                                  r.error().Message()));
  }
  base::Console(fmt::format("Route to {} updated via {} ({})\n", serverIP, routing.defaultInterface,
                            routing.defaultGateway));
  return {};
}

}  // namespace configure_vpn_routes
