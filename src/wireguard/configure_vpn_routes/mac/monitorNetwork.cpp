#include "wireguard/configure_vpn_routes/mac/monitorNetwork.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/Log.h"
#include "split-tunneling/mac/macSplitTunneling.h"
#include "wireguard/configure_vpn_routes/mac/InterfaceQueries.h"
#include "wireguard/configure_vpn_routes/mac/RoutingState.h"
#include "wireguard/configure_vpn_routes/mac/updateServerRoute.h"
#include "wireguard/dns_servers/mac/setMacDNSServers.h"
#include "wireguard/ipv6_control/mac/ipv6_control.h"
#include "wireguard/utils/WatchdogSender.h"
#include "wireguard/utils/Settings.h"

namespace configure_vpn_routes {
namespace {

void StoppingLine() { base::Console("🛑 Stopping network monitoring..."); }

// Moves everything that depends on the physical network to the next interface, whose router is the
// gateway of its default route in the same table. Holds the host-change lock throughout and looks
// at the stop signal again once it has it: a teardown that ran meanwhile has fired it, and its
// restored routes must stay (false).
bool SwitchTo(const base::StopToken& stop, const default_gateway::PhysicalRoute& next, const std::string& serverIP) {
  std::lock_guard hostChange(HostChangeMutex());
  if (stop.stop_requested()) return false;
  const std::string& newActive = next.interfaceName;
  const std::string& router = next.gateway;
  base::Console("✅ Active Network Connected: " + newActive);
  const RoutingState old = CurrentRoutingState();
  base::Console(fmt::format("✅ new and existing: {} {}", router, old.defaultGateway));
  base::Console(fmt::format("Switching to active interface: {}\n", newActive));

  (void)dns_servers::ResetDnsServers(old.defaultInterface);
  (void)ipv6_control::ResetIPv6Traffic(old.defaultInterface);
  RecordPhysicalNetwork(router, newActive);
  if (auto r = updateServerRoute(serverIP); !r) {
    base::Console(fmt::format("Failed to update server route: {}\n", r.error().Message()));
  }
  split_tunneling::SetMacDefaultGateway(router);
  split_tunneling::SetWgInterfaceName(old.wgInterfaceName);
  split_tunneling::ConfigureMacOSSplitTunneling();
  (void)dns_servers::SetMacDNSServers(newActive, old.DNSServers);
  (void)ipv6_control::BlockIPv6Traffic(newActive);
  utils::WatchdogLink().Update({.Type = "update"});
  return true;
}

bool Holds(const std::vector<default_gateway::PhysicalRoute>& list, const std::string& name) {
  return std::ranges::any_of(list, [&](const default_gateway::PhysicalRoute& r) { return r.interfaceName == name; });
}

}  // namespace

void monitorNetwork(base::StopToken stop, std::string serverIP) {
  base::Console("🚀 Monitoring network connection events in real-time...");
  const RoutingState initial = CurrentRoutingState();
  std::string prevActive = initial.defaultInterface;
  base::Console(fmt::format("defautl interface and gateway {} --- {}\n", initial.defaultGateway,
                            initial.defaultInterface));

  for (;;) {
    if (stop.stop_requested()) return StoppingLine();
    auto interfaces = EligibleInterfaces();
    if (!interfaces) {
      base::Console(fmt::format("Failed to get interfaces: {}\n", interfaces.error().Message()));
      return;
    }
    const std::string tunnel = CurrentRoutingState().wgInterfaceName;
    if (!Holds(*interfaces, prevActive) && !Holds(*interfaces, tunnel)) {
      if (!SwitchTo(stop, interfaces->front(), serverIP)) return StoppingLine();
    }
    prevActive = interfaces->front().interfaceName;
    std::this_thread::sleep_for(std::chrono::seconds(utils::MonitoringPeriod));
  }
}

}  // namespace configure_vpn_routes
