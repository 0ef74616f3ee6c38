#include "wireguard/configure_vpn_routes/mac/ConfigureMacVPNRouting.h"


#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/base/Log.h"
#include "split-tunneling/mac/macSplitTunneling.h"
#include "wireguard/configure_vpn_routes/mac/RouteCommand.h"
#include "wireguard/configure_vpn_routes/mac/RouteTeardownSteps.h"
#include "wireguard/configure_vpn_routes/mac/RoutingState.h"
#include "wireguard/configure_vpn_routes/mac/StepRunner.h"
#include "wireguard/configure_vpn_routes/mac/TunnelHalves.h"
#include "wireguard/configure_vpn_routes/mac/monitorNetwork.h"
#include "wireguard/default_gateway/mac/PhysicalNetwork.h"
#include "wireguard/dns_servers/mac/setMacDNSServers.h"
#include "wireguard/ipv6_control/mac/ipv6_control.h"
#include "wireguard/utils/Settings.h"

namespace configure_vpn_routes {
namespace {

std::string ServerAddress() {
  std::lock_guard lock(utils::SettingsMutex);
  return utils::WGServerConfig.ExternalIP;
}

base::Error NoServerAddress() { return base::Error("SERVER_IP environment variable not set"); }
// A change the watchdog could not undo after a crash is not made.
base::Error NotRecorded() { return base::Error("routing setup failed: the connection could not be recorded"); }

base::Result<void> SetUpInterface(const std::string& tunnel, const std::string& clientIP, const std::string& server) {
  const exec::Argv steps[] = {
      {"sudo", "ifconfig", tunnel, "inet", clientIP, "netmask", "255.255.255.0", server, "up"},
      {"sudo", "ifconfig", tunnel, "mtu", "1420"},
  };
  for (const auto& argv : steps) {
    if (auto r = runCmd(argv); !r) return base::Fail(base::Error::Wrap("interface setup failed: ", r.error()));
  }
  return {};
}

base::Result<PhysicalNetwork> FindPhysicalDefaultRoute() {
  auto physical = default_gateway::FindPhysicalRoute();
  if (!physical) return base::Fail(base::Error::Wrap("failed to get default gateway and interface: ", physical.error()));
  base::Log("Default Gateway: " + physical->gateway);
  base::Log("Default Interface: " + physical->interfaceName);
  return PhysicalNetwork{physical->gateway, physical->interfaceName};
}

base::Result<void> ReRoute(const std::string& tunnel, const std::string& clientIP, const std::string& server,
                           const std::string& gateway) {
  const std::string hostRoute = server + "/32";
  // The tunnel addressed for good, then its halves before any route of the physical network is
  // touched: from then on no packet leaves in the clear, whenever configd re-adds its default in the
  // middle of the steps (the tunnel's own add of the default then replaces it). Re-addressing after
  // the halves would take them: an interface that loses its last address loses its routes.
  if (!RecordTunnelHalves(tunnel)) return base::Fail(NotRecorded());
  std::vector<exec::Argv> steps = {{"sudo", "ifconfig", tunnel, "up"},
                                   {"sudo", "ifconfig", tunnel, "inet", clientIP, "255.255.255.0"}};
  std::ranges::copy(AddTunnelHalvesSteps(tunnel), std::back_inserter(steps));
  const exec::Argv reRoute[] = {
      {"sudo", "route", "-n", "delete", "default"},
      {"sudo", "route", "-n", "delete", hostRoute},
      {"sudo", "route", "-n", "add", hostRoute, gateway},
      {"sudo", "route", "-n", "add", "default", "-interface", tunnel},
  };
  steps.insert(steps.end(), std::begin(reRoute), std::end(reRoute));
  for (const auto& argv : steps) {
    auto r = runCmd(argv);
    // A route already there, or one to delete already gone, is what the step wants.
    if (!r && !FileExists(r.error()) && !NotInTable(r.error())) {
      return base::Fail(base::Error::Wrap("routing setup failed: ", r.error()));
    }
  }
  return {};
}

// Every step runs whatever the one before did: a refused delete must not keep the default route
// from coming back. The first real failure is reported once all have run.
base::Result<void> TearDownRoutes(const std::string& tunnel, const std::string& server, const RoutingState& routing,
                                  bool tunnelHalves) {
  std::vector<exec::Argv> steps = RouteTeardownSteps(server, routing.defaultGateway, tunnelHalves);
  steps.push_back({"sudo", "ifconfig", tunnel, "down"});
  // The record keeps the halves until the disconnect drops the whole connection: a crash before that
  // has the watchdog delete them again, which is harmless.
  std::optional<base::Error> failed;
  for (const auto& argv : steps) {
    auto r = runCmd(argv);
    if (r || HarmlessTeardownError(argv, r.error())) continue;
    if (!failed) failed = r.error();
  }
  if (failed) return base::Fail(base::Error::Wrap("cleanup failed: ", *failed));
  return {};
}

}  // namespace

base::Result<PhysicalNetwork> ConfigureMacVPNRouting(const std::string& interfaceName, const std::string& clientIP,
                                                     const std::vector<std::string>& dnsServers) {
  std::lock_guard hostChange(HostChangeMutex());
  FireMonitorSignal();  // a monitor left from an earlier connection serves no longer
  ClearRoutingState();
  // Nothing is changed that the watchdog could not undo.
  if (!RecordTunnel(interfaceName, dnsServers)) return base::Fail(NotRecorded());
  const std::string server = ServerAddress();
  if (server.empty()) return base::Fail(NoServerAddress());

  if (auto r = SetUpInterface(interfaceName, clientIP, server); !r) return base::Fail(r.error());
  auto physical = FindPhysicalDefaultRoute();
  if (!physical) return base::Fail(physical.error());
  if (!RecordPhysicalNetwork(physical->defaultGateway, physical->defaultInterface)) return base::Fail(NotRecorded());
  if (auto r = ReRoute(interfaceName, clientIP, server, physical->defaultGateway); !r) return base::Fail(r.error());

  std::thread([stop = NewMonitorSignal(), server] {
    try {
      monitorNetwork(stop, server);
    } catch (const std::exception& e) {
      base::Logf("network monitor failed: {}", e.what());
    }
  }).detach();
  base::Log("VPN routing configured successfully");
  return physical;
}

base::Result<void> RemoveMacVPNRouting(const std::string& interfaceName) {
  std::lock_guard hostChange(HostChangeMutex());
  // A switch queued behind this teardown must not re-make the tunnel routes once it has run.
  FireMonitorSignal();
  const RoutingState routing = CurrentRoutingState();
  base::Console(routing.defaultGateway);
  const std::string server = ServerAddress();
  if (server.empty()) return base::Fail(NoServerAddress());

  // The resets below do not depend on the routes: a failed route step does not keep the user's
  // settings from coming back.
  const auto routes = TearDownRoutes(interfaceName, server, routing, TunnelHalvesRecorded());
  if (auto r = split_tunneling::ResetSplitTunneling(); !r) {
    base::Console("failed to remove VPN routing: " + r.error().Message());
  }
  if (auto r = dns_servers::ResetDnsServers(routing.defaultInterface); !r) {
    base::Console("failed to reset DNS: " + r.error().Message());
  }
  if (auto r = ipv6_control::ResetIPv6Traffic(routing.defaultInterface); !r) {
    base::Console("failed to reset ipv6 traffic: " + r.error().Message());
  }
  if (!routes) return base::Fail(routes.error());
  base::Log("VPN routing and interface have been removed.");
  return {};
}

void MonitorCancel() { FireMonitorSignal(); }

}  // namespace configure_vpn_routes
