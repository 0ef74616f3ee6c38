#include "wireguard/configure_vpn_routes/mac/RouteTeardownSteps.h"

#include <optional>

#include "platform/base/Log.h"

namespace configure_vpn_routes {

std::vector<exec::Argv> RouteTeardownSteps(const std::string& serverIP, const std::string& defaultGateway) {
  // A connection that ended early may have recorded neither yet: only what it can have made goes.
  std::optional<exec::Argv> hostRoute;
  if (!serverIP.empty()) hostRoute = exec::Argv{"sudo", "route", "-n", "delete", serverIP + "/32"};
  if (defaultGateway.empty()) {
    base::Log("No physical gateway recorded: the default route is left as it is");
    if (hostRoute) return {*hostRoute};
    return {};
  }
  std::vector<exec::Argv> steps{{"sudo", "route", "-n", "delete", "default"}};
  if (hostRoute) steps.push_back(*hostRoute);
  steps.push_back({"sudo", "route", "-n", "add", "default", defaultGateway});
  return steps;
}

}  // namespace configure_vpn_routes
