#include "wireguard/configure_vpn_routes/mac/monitorNetwork.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/Log.h"
#include "split-tunneling/mac/macSplitTunneling.h"
#include "wireguard/configure_vpn_routes/mac/InterfaceQueries.h"
#include "wireguard/configure_vpn_routes/mac/RouteCommand.h"
#include "wireguard/configure_vpn_routes/mac/RoutingState.h"
#include "wireguard/configure_vpn_routes/mac/StepRunner.h"
#include "wireguard/configure_vpn_routes/mac/TunnelHalves.h"
#include "wireguard/configure_vpn_routes/mac/updateServerRoute.h"
#include "wireguard/dns_servers/mac/setMacDNSServers.h"
#include "wireguard/ipv6_control/mac/ipv6_control.h"
#include "wireguard/utils/WatchdogSender.h"
#include "wireguard/utils/Settings.h"

namespace configure_vpn_routes {
namespace {

void StoppingLine() { base::Console("🛑 Stopping network monitoring..."); }

void ApplySplitTunneling(const std::string& gateway, const std::string& tunnel) {
  split_tunneling::SetMacDefaultGateway(gateway);
  split_tunneling::SetWgInterfaceName(tunnel);
  split_tunneling::ConfigureMacOSSplitTunneling();
}

// Runs route steps whose refusal as "already there" or "already gone" is what they want.
void RunTolerant(const std::vector<exec::Argv>& steps) {
  for (const auto& argv : steps) {
    if (auto r = runCmd(argv); !r && !FileExists(r.error()) && !NotInTable(r.error())) {
      base::Logf("route step failed: {}", r.error().Message());
    }
  }
}

// Moves everything that depends on the physical network to the new one. Holds the host-change lock
// throughout and looks at the stop signal again once it has it: a teardown that ran meanwhile has
// fired it, and its restored routes must stay (false).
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
  ApplySplitTunneling(router, old.wgInterfaceName);
  (void)dns_servers::SetMacDNSServers(newActive, old.DNSServers);
  (void)ipv6_control::BlockIPv6Traffic(newActive);
  utils::WatchdogLink().Update({.Type = "update"});
  return true;
}

// The physical network is the same, but configd or the kernel took routes of ours: configd's
// re-apply of the primary's default (a DHCP renewal, a link that came back) deletes whatever
// unscoped default is there, its start flushes every static route, a link that went away took the
// server's host route. Only what is missing is made again; DNS, IPv6 and the watchdog's record
// stay as they are. False when a teardown stopped the monitor meanwhile.
bool Repair(const base::StopToken& stop, const HostView& view, const std::string& serverIP) {
  const bool include = split_tunneling::IncludeModeApplied();
  const bool takeDefault = !include && !view.tunnelHoldsDefault;
  const bool makeHalves = !include && !view.halvesStand;
  const bool makeServerRoute = !view.serverRouteStands;
  if (!takeDefault && !makeHalves && !makeServerRoute) return true;

  std::lock_guard hostChange(HostChangeMutex());
  if (stop.stop_requested()) return false;
  const RoutingState routing = CurrentRoutingState();
  // The halves first: from then on no packet leaves in the clear, whatever else is missing.
  if (makeHalves) {
    RecordTunnelHalves(routing.wgInterfaceName);
    RunTolerant(AddTunnelHalvesSteps(routing.wgInterfaceName));
    base::Console("Tunnel routes made again on " + routing.wgInterfaceName);
  }
  if (takeDefault) {
    RunTolerant({{"sudo", "route", "-n", "delete", "default"},
                 {"sudo", "route", "-n", "add", "default", "-interface", routing.wgInterfaceName}});
    base::Console("Default route taken back into " + routing.wgInterfaceName);
  }
  if (makeServerRoute) {
    RunTolerant({{"sudo", "route", "-n", "add", serverIP + "/32", routing.defaultGateway}});
    base::Console(fmt::format("Route to {} made again via {} ({})", serverIP, routing.defaultInterface,
                              routing.defaultGateway));
  }
  // Split tunnelling's routes went wherever the server's did.
  if (makeServerRoute) ApplySplitTunneling(routing.defaultGateway, routing.wgInterfaceName);
  return true;
}

}  // namespace

void monitorNetwork(base::StopToken stop, std::string serverIP) {
  base::Console("🚀 Monitoring network connection events in real-time...");
  const RoutingState initial = CurrentRoutingState();
  base::Console(fmt::format("defautl interface and gateway {} --- {}\n", initial.defaultGateway,
                            initial.defaultInterface));

  for (;;) {
    if (stop.stop_requested()) return StoppingLine();
    const RoutingState routing = CurrentRoutingState();
    // A look that fails (configd busy, a tool cut at its time limit) is tried again next period:
    // a monitor that ended here would leave the tunnel unguarded for the rest of the connection.
    if (auto view = LookAtHost(routing, serverIP); !view) {
      base::Console(fmt::format("Failed to get interfaces: {}\n", view.error().Message()));
    } else if (view->physical) {
      // Without any network there is nothing to move; the tunnel's halves still hold every packet.
      const bool moved = *view->physical != default_gateway::PhysicalRoute{routing.defaultGateway,
                                                                           routing.defaultInterface};
      if (!(moved ? SwitchTo(stop, *view->physical, serverIP) : Repair(stop, *view, serverIP))) {
        return StoppingLine();
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(utils::MonitoringPeriod));
  }
}

}  // namespace configure_vpn_routes
