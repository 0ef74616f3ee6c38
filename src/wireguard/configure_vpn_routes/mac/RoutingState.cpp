#include "wireguard/configure_vpn_routes/mac/RoutingState.h"

#include <functional>
#include <utility>

#include "platform/base/Log.h"
#include "wireguard/utils/HostState.h"

namespace configure_vpn_routes {
namespace {

std::mutex stateMutex;
RoutingState state;
base::StopSource MonitorCtx{base::kNoStopState};

// The watchdog undoes from the host record alone, so what the routes are about to depend on is
// written there first.
void RecordForCleanUp(const std::function<void(utils::ConnectionRecord&)>& change) {
  if (auto recorded = utils::ChangeConnection(change); !recorded) {
    base::Logf("host state not updated: {}", recorded.error().Message());
  }
}

}  // namespace

RoutingState CurrentRoutingState() {
  std::lock_guard lock(stateMutex);
  return state;
}

void ClearRoutingState() {
  std::lock_guard lock(stateMutex);
  state = RoutingState{};
}

void RecordTunnel(const std::string& wgInterfaceName, const std::vector<std::string>& dnsServers) {
  {
    std::lock_guard lock(stateMutex);
    state.wgInterfaceName = wgInterfaceName;
    state.DNSServers = dnsServers;
  }
  RecordForCleanUp([&](utils::ConnectionRecord& c) { c.tunnel = wgInterfaceName; });
}

void RecordPhysicalNetwork(const std::string& gateway, const std::string& interfaceName) {
  {
    std::lock_guard lock(stateMutex);
    state.defaultGateway = gateway;
    state.defaultInterface = interfaceName;
  }
  RecordForCleanUp([&](utils::ConnectionRecord& c) {
    c.gateway = gateway;
    c.gatewayInterface = interfaceName;
  });
}

std::mutex& HostChangeMutex() {
  static std::mutex hostChange;
  return hostChange;
}

base::StopToken NewMonitorSignal() {
  std::lock_guard lock(stateMutex);
  MonitorCtx = base::StopSource();
  return MonitorCtx.get_token();
}

void FireMonitorSignal() {
  std::lock_guard lock(stateMutex);
  MonitorCtx.request_stop();
}

}  // namespace configure_vpn_routes
