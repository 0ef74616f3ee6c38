#include "wireguard/configure_vpn_routes/mac/monitorNetwork.h"

#include <fmt/format.h>

#include <net/if.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/Log.h"
#include "platform/base/Stop.h"
#include "platform/net/RouteListener.h"
#include "split-tunneling/mac/macSplitTunneling.h"
#include "wireguard/configure_vpn_routes/mac/InterfaceQueries.h"
#include "wireguard/configure_vpn_routes/mac/MonitorWake.h"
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

// The messages of one change come together: configd's re-apply is a delete, then an add. After a
// message worth a look the monitor waits up to this long for the next one, so that it looks once
// the change is whole.
constexpr std::chrono::milliseconds kSettle{20};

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
// Each returns false when a teardown stopped the monitor meanwhile.
bool SwitchTo(const base::StopToken& stop, const default_gateway::PhysicalRoute& next, const std::string& serverIP) {
  std::lock_guard hostChange(HostChangeMutex());
  if (stop.stop_requested()) return false;
  const std::string& newActive = next.interfaceName;
  const std::string& router = next.gateway;
  base::Console("✅ Active Network Connected: " + newActive);
  const RoutingState old = CurrentRoutingState();
  base::Console(fmt::format("✅ new and existing: {} {}", router, old.defaultGateway));
  base::Console(fmt::format("Switching to active interface: {}\n", newActive));

  // Nothing of the new network is used that the watchdog could not undo: the tunnel's halves keep
  // every packet in the tunnel meanwhile.
  if (!RecordPhysicalNetwork(router, newActive)) {
    base::Console("Switch not made: the connection could not be recorded\n");
    return true;
  }
  (void)dns_servers::ResetDnsServers(old.defaultInterface);
  (void)ipv6_control::ResetIPv6Traffic(old.defaultInterface);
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
// stay as they are.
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
  if (makeHalves && RecordTunnelHalves(routing.wgInterfaceName)) {
    RunTolerant(AddTunnelHalvesSteps(routing.wgInterfaceName));
    base::Console("Tunnel routes made again on " + routing.wgInterfaceName);
  }
  if (takeDefault) {
    // An add that meets configd's default changes it: the default never goes missing meanwhile.
    RunTolerant({{"sudo", "route", "-n", "add", "default", "-interface", routing.wgInterfaceName}});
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

// One look at the host, and what it calls for.
bool LookAndAct(const base::StopToken& stop, const std::string& serverIP) {
  const RoutingState routing = CurrentRoutingState();
  auto view = LookAtHost(routing, serverIP);
  if (!view) {
    base::Console(fmt::format("Failed to get interfaces: {}\n", view.error().Message()));
    return true;
  }
  // Without any network there is nothing to move; the tunnel's halves still hold every packet.
  if (!view->physical) return true;
  const bool moved = *view->physical != default_gateway::PhysicalRoute{routing.defaultGateway, routing.defaultInterface};
  return moved ? SwitchTo(stop, *view->physical, serverIP) : Repair(stop, *view, serverIP);
}

WatchedHost Watched(const std::string& serverIP) {
  const RoutingState routing = CurrentRoutingState();
  return {.tunnel = routing.wgInterfaceName,
          .physical = routing.defaultInterface,
          .tunnelIndex = if_nametoindex(routing.wgInterfaceName.c_str()),
          .physicalIndex = if_nametoindex(routing.defaultInterface.c_str()),
          .serverHostRoute = serverIP + "/32"};
}

// Returns once the kernel reported a change worth a look (and the next message of it, within kSettle:
// configd deletes, then adds), the slow look is due, or the stop came.
void WaitForChange(net::RouteListener& listener, const std::string& serverIP, const base::StopToken& stop) {
  const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(utils::MonitoringPeriod.load());
  while (!stop.stop_requested()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return;
    auto events = listener.Wait(left);
    if (!events) {
      base::Logf("routing messages not read: {}", events.error().Message());
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, std::chrono::seconds(1)));
      return;
    }
    const WatchedHost host = Watched(serverIP);
    if (std::ranges::any_of(*events, [&](const net::RouteEvent& e) { return WorthALook(e, host); })) {
      (void)listener.Wait(kSettle);
      return;
    }
  }
}

}  // namespace

void monitorNetwork(base::StopToken stop, std::string serverIP) {
  base::Console("🚀 Monitoring network connection events in real-time...");
  const RoutingState initial = CurrentRoutingState();
  base::Console(fmt::format("defautl interface and gateway {} --- {}\n", initial.defaultGateway,
                            initial.defaultInterface));
  auto listener = net::RouteListener::Open();
  if (!listener) base::Logf("routing messages not heard, the host is looked at every second: {}", listener.error().Message());
  std::optional<base::StopCallback<std::function<void()>>> stopListening;
  if (listener) stopListening.emplace(stop, std::function<void()>([&] { listener->Stop(); }));

  for (;;) {
    if (stop.stop_requested()) return StoppingLine();
    if (!LookAndAct(stop, serverIP)) return StoppingLine();
    if (!listener) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    // The messages of the monitor's own changes ask for one more look, which finds nothing to do
    // unless configd acted in the middle of them: dropping them would leave that to the slow look.
    WaitForChange(*listener, serverIP, stop);
  }
}

}  // namespace configure_vpn_routes
