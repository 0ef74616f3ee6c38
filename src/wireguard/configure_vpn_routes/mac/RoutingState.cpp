#include "wireguard/configure_vpn_routes/mac/RoutingState.h"

#include <utility>

#include "wireguard/utils/HostState.h"

namespace configure_vpn_routes {
namespace {

std::mutex stateMutex;
RoutingState state;
base::StopSource MonitorCtx{base::kNoStopState};

}  // namespace

RoutingState CurrentRoutingState() {
  std::lock_guard lock(stateMutex);
  return state;
}

void ClearRoutingState() {
  std::lock_guard lock(stateMutex);
  state = RoutingState{};
}

bool RecordTunnel(const std::string& wgInterfaceName, const std::vector<std::string>& dnsServers) {
  {
    std::lock_guard lock(stateMutex);
    state.wgInterfaceName = wgInterfaceName;
    state.DNSServers = dnsServers;
  }
  // The watchdog undoes from the host record alone: what the routes will depend on goes there first.
  return utils::RecordConnection([&](utils::ConnectionRecord& c) { c.tunnel = wgInterfaceName; });
}

bool RecordPhysicalNetwork(const std::string& gateway, const std::string& interfaceName) {
  {
    std::lock_guard lock(stateMutex);
    state.defaultGateway = gateway;
    state.defaultInterface = interfaceName;
  }
  return utils::RecordConnection([&](utils::ConnectionRecord& c) {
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
