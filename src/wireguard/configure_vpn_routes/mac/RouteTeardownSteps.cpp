#include "wireguard/configure_vpn_routes/mac/RouteTeardownSteps.h"

#include <algorithm>

#include "platform/base/Log.h"
#include "wireguard/configure_vpn_routes/mac/RouteCommand.h"
#include "wireguard/configure_vpn_routes/mac/TunnelHalves.h"

namespace configure_vpn_routes {

std::vector<exec::Argv> RouteTeardownSteps(const std::string& serverIP, const std::string& defaultGateway,
                                           bool tunnelHalves) {
  std::vector<exec::Argv> steps;
  if (defaultGateway.empty()) {
    base::Log("No physical gateway recorded: the default route is left as it is");
  } else {
    steps.push_back({"sudo", "route", "-n", "delete", "default"});
  }
  // A connection that ended early may have recorded neither yet: only what it can have made goes.
  if (!serverIP.empty()) steps.push_back({"sudo", "route", "-n", "delete", serverIP + "/32"});
  if (tunnelHalves) std::ranges::copy(DeleteTunnelHalvesSteps(), std::back_inserter(steps));
  if (!defaultGateway.empty()) steps.push_back({"sudo", "route", "-n", "add", "default", defaultGateway});
  return steps;
}

bool HarmlessTeardownError(const exec::Argv& step, const base::Error& e) {
  return std::ranges::find(step, "delete") != step.end() && NotInTable(e);
}

}  // namespace configure_vpn_routes
