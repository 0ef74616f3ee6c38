#include "wireguard/configure_vpn_routes/mac/RouteTeardownSteps.h"

#include <algorithm>
#include <optional>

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

std::optional<exec::Argv> TeardownFollowUp(const exec::Argv& step, const base::Error& e) {
  const bool addsDefault = step.size() == 6 && step[3] == "add" && step[4] == "default";
  if (!addsDefault || !FileExists(e)) return std::nullopt;
  return exec::Argv{"sudo", "route", "-n", "change", "default", step[5]};
}

bool HarmlessTeardownError(const exec::Argv& step, const base::Error& e) {
  const bool isDelete = std::ranges::find(step, "delete") != step.end();
  return isDelete ? NotInTable(e) : FileExists(e);
}

}  // namespace configure_vpn_routes
