#include "split-tunneling/mac/macSplitTunneling.h"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "logs/LogToGreylog.h"
#include "platform/base/Log.h"
#include "split-tunneling/mac/macSplitTunnelingMethods.h"
#include "wireguard/utils/ip_storage.h"

namespace split_tunneling {
namespace {

std::mutex valuesMutex;
std::string MacDefaultGateway;
std::string WgInterfaceName;
utils::IPList activeIPs;  // the store's list as it was at the last apply

struct ApplyInputs {
  std::string gateway;
  std::string wgInterfaceName;
};

ApplyInputs SnapshotForApply(utils::IPList active) {
  std::lock_guard lock(valuesMutex);
  activeIPs = std::move(active);
  return {MacDefaultGateway, WgInterfaceName};
}

utils::IPList LastApplied() {
  std::lock_guard lock(valuesMutex);
  return activeIPs;
}

void ReportRouteFailure(const base::Error& e) {
  logs::LogToGreylog("mac_split_tunneling", "Failed to set split tunneling route: " + e.Message(), 2);
}

}  // namespace

void SetMacDefaultGateway(std::string gateway) {
  std::lock_guard lock(valuesMutex);
  MacDefaultGateway = std::move(gateway);
}

void SetWgInterfaceName(std::string wgInterfaceName) {
  std::lock_guard lock(valuesMutex);
  WgInterfaceName = std::move(wgInterfaceName);
}

void ConfigureMacOSSplitTunneling(std::chrono::milliseconds includeRetryPause) {
  const std::string mode = utils::GetSplitTunnelingOption();
  base::Log("Split tunneling option value:  " + mode);
  const utils::IPList active = utils::GetActiveIPs();
  const ApplyInputs inputs = SnapshotForApply(active);
  // Entries that can never reach `route` count as absent.
  const bool hasAddresses = active && !RouteAddresses(*active).empty();

  if (mode == "exclude" && hasAddresses) {
    base::Log("Default gateway for exclude:  " + inputs.gateway);
    if (auto r = SetSplitTunnelingRouteMac(inputs.gateway, mode); !r) ReportRouteFailure(r.error());
    base::Log("Split tunneling in exclude route set successfully!");
    return;
  }
  if (mode == "include" && hasAddresses) {
    if (auto r = WaitAndSetRouteMac(inputs.wgInterfaceName, mode, kIncludeAttempts, includeRetryPause); !r) {
      ReportRouteFailure(r.error());
    }
    // Only the selected addresses belong in the tunnel, whether or not their routes took.
    if (auto r = addDefaultRouteandRemoveVPNRoute(inputs.gateway, inputs.wgInterfaceName); !r) {
      ReportRouteFailure(r.error());
    }
    base::Log("Split tunneling in include route set successfully!");
    return;
  }
  base::Log("Invalid split tunneling option");
}

base::Result<void> ResetSplitTunneling() {
  if (utils::GetSplitTunnelingOption() == "exclude") {
    if (const utils::IPList applied = LastApplied()) RemoveActiveIPsOnDisconnect(*applied);
  }
  base::Log("Split tunneling reset successfully!");
  return {};
}

}  // namespace split_tunneling
