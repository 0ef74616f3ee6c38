#include "split-tunneling/mac/macSplitTunneling.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "logs/LogToGreylog.h"
#include "platform/base/Log.h"
#include "split-tunneling/mac/macSplitTunnelingMethods.h"
#include "wireguard/utils/HostState.h"
#include "wireguard/utils/ip_storage.h"

namespace split_tunneling {
namespace {

std::mutex valuesMutex;
std::string MacDefaultGateway;
std::string WgInterfaceName;
// The store's list and mode as they were at the last apply: a mode changed since must not keep
// the routes that the apply made from being removed.
utils::IPList activeIPs;
std::string appliedMode;

struct ApplyInputs {
  std::string gateway;
  std::string wgInterfaceName;
};

ApplyInputs SnapshotForApply(utils::IPList active, std::string mode) {
  std::lock_guard lock(valuesMutex);
  activeIPs = std::move(active);
  appliedMode = std::move(mode);
  return {MacDefaultGateway, WgInterfaceName};
}

// The exclude routes made so far: those of the host-state record (which also holds those of a
// process that died) and those of the last exclude apply.
std::vector<std::string> ExcludeRoutesMade() {
  std::vector<std::string> made;
  if (auto state = utils::LoadHostState()) {
    for (const auto& route : state->excludeRoutes) made.push_back(route.address);
  } else {
    base::Logf("host state not read: {}", state.error().Message());
  }
  std::lock_guard lock(valuesMutex);
  if (appliedMode == "exclude" && activeIPs) {
    for (const auto& address : RouteAddresses(*activeIPs)) {
      if (std::find(made.begin(), made.end(), address) == made.end()) made.push_back(address);
    }
  }
  return made;
}

// Deletes the exclude routes made so far except those to `kept`, and forgets the deleted ones.
void RemoveExcludeRoutes(const std::vector<std::string>& kept) {
  std::vector<std::string> gone = ExcludeRoutesMade();
  std::erase_if(gone, [&](const auto& a) { return std::find(kept.begin(), kept.end(), a) != kept.end(); });
  if (gone.empty()) return;
  for (const auto& address : RemoveActiveIPsOnDisconnect(gone)) std::erase(gone, address);
  auto dropped = utils::ChangeHostState([&](utils::HostState& state) {
    std::erase_if(state.excludeRoutes,
                  [&](const auto& r) { return std::find(gone.begin(), gone.end(), r.address) != gone.end(); });
  });
  if (!dropped) base::Logf("host state not updated: {}", dropped.error().Message());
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

void ConfigureMacOSSplitTunneling(std::chrono::milliseconds includeRetryPause, base::StopToken stop) {
  const std::string mode = utils::GetSplitTunnelingOption();
  base::Log("Split tunneling option value:  " + mode);
  const utils::IPList active = utils::GetActiveIPs();
  // Entries that can never reach `route` count as absent.
  const std::vector<std::string> addresses = active ? RouteAddresses(*active) : std::vector<std::string>{};
  const bool hasAddresses = !addresses.empty();
  // Exclude routes of an earlier apply that this one does not make again (the selection or the
  // mode changed) would keep their traffic on the old gateway.
  RemoveExcludeRoutes(mode == "exclude" ? addresses : std::vector<std::string>{});
  const ApplyInputs inputs = SnapshotForApply(active, mode);

  if (mode == "exclude" && hasAddresses) {
    base::Log("Default gateway for exclude:  " + inputs.gateway);
    if (auto r = SetSplitTunnelingRouteMac(inputs.gateway, mode); !r) ReportRouteFailure(r.error());
    base::Log("Split tunneling in exclude route set successfully!");
    return;
  }
  if (mode == "include" && hasAddresses) {
    if (auto r = WaitAndSetRouteMac(inputs.wgInterfaceName, mode, kIncludeAttempts, includeRetryPause, stop); !r) {
      ReportRouteFailure(r.error());
    }
    // A stopped apply leaves the default route to the teardown that stopped it.
    if (stop.stop_requested()) return;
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
  RemoveExcludeRoutes({});
  SnapshotForApply(nullptr, "");  // removed: a later apply has none of them to remove again
  base::Log("Split tunneling reset successfully!");
  return {};
}

bool IncludeModeApplied() {
  std::lock_guard lock(valuesMutex);
  return appliedMode == "include" && activeIPs && !RouteAddresses(*activeIPs).empty();
}

}  // namespace split_tunneling
