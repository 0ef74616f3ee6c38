#include "wireguard/configure_vpn_routes/mac/RouteTeardownSteps.h"

#include "platform/base/Log.h"

namespace configure_vpn_routes {

std::vector<exec::Argv> RouteTeardownSteps(const std::string& serverIP, const std::string& defaultGateway) {
  const std::string hostRoute = serverIP + "/32";
  if (defaultGateway.empty()) {
    base::Log("No physical gateway recorded: the default route is left as it is");
    return {{"sudo", "route", "-n", "delete", hostRoute}};
  }
  return {{"sudo", "route", "-n", "delete", "default"},
          {"sudo", "route", "-n", "delete", hostRoute},
          {"sudo", "route", "-n", "add", "default", defaultGateway}};
}

}  // namespace configure_vpn_routes
