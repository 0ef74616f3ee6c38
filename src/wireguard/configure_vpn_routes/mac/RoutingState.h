#pragma once
// What VPN routing recorded about the tunnel and the physical network under it, shared by the
// control tasks and the network change monitor. Cleared at the start of each configuration, so that
// nothing an earlier connection found is taken for the current network.
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Stop.h"

namespace configure_vpn_routes {

struct RoutingState {
  std::string defaultGateway;    // IPv4 gateway of the physical default route
  std::string defaultInterface;  // BSD name of that route's interface
  std::string wgInterfaceName;   // the tunnel's utun interface
  std::vector<std::string> DNSServers;
};

// A copy taken under the state's lock: no reader sees a half-written value.
RoutingState CurrentRoutingState();
void ClearRoutingState();
bool RecordTunnel(const std::string& wgInterfaceName, const std::vector<std::string>& dnsServers);
bool RecordPhysicalNetwork(const std::string& gateway, const std::string& interfaceName);

// Held for a whole configuration, teardown or network switch, across the commands they run: each
// of them reads the routing state and then changes routes on the strength of it, so a switch must
// not re-route in the middle of a teardown, nor a teardown restore a gateway the switch replaces.
// Taken after the command lock (configuration and teardown run under it) and before the settings
// lock and the state's own lock, which are only held while values are copied.
std::mutex& HostChangeMutex();

// The stop signal of the running monitor (MonitorCtx), replaced for each new monitor.
base::StopToken NewMonitorSignal();
void FireMonitorSignal();

}  // namespace configure_vpn_routes
