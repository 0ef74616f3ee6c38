#include "wireguard/configure_vpn_routes/mac/RemoveMacVPNRouting_WatchDog.h"

#include <fmt/format.h>

#include <string>

#include "platform/base/GoFormat.h"
#include "platform/base/Log.h"
#include "split-tunneling/mac/macSplitTunneling.h"
#include "wireguard/configure_vpn_routes/mac/RouteTeardownSteps.h"
#include "wireguard/configure_vpn_routes/mac/StepRunner.h"
#include "wireguard/dns_servers/mac/setMacDNSServers.h"
#include "wireguard/ipv6_control/mac/ipv6_control.h"

namespace configure_vpn_routes {

base::Result<void> RemoveMacVPNRouting_WatchDog(const std::string& interfaceName, const std::string& serverIP,
                                                const std::string& defaultGateway,
                                                const std::string& defaultInterface, bool tunnelHalves) {
  base::Console(defaultGateway + " --------- " + defaultInterface);
  std::vector<exec::Argv> cleanupSteps = RouteTeardownSteps(serverIP, defaultGateway, tunnelHalves);
  // Only an interface that still exists is taken down; a tunnel gone with its device needs nothing.
  const exec::Argv checkInterfaceCmd = {"ifconfig", interfaceName};
  if (!interfaceName.empty() && runCmd(checkInterfaceCmd)) cleanupSteps.push_back({"sudo", "ifconfig", interfaceName, "down"});

  // Every step runs whatever the one before did: a route left behind or a hung command must not
  // keep the default route, DNS or IPv6 from coming back. The failures are reported at the end.
  std::string failures;
  for (std::size_t i = 0; i < cleanupSteps.size(); ++i) {
    const std::size_t step = i + 1;
    base::Logf("[Cleanup Step {}] Running: {}", step, base::FormatList(cleanupSteps[i]));
    auto ran = runCmd(cleanupSteps[i]);
    if (!ran && !HarmlessTeardownError(cleanupSteps[i], ran.error())) {
      base::Logf("[Cleanup Step {}] Error: {}", step, ran.error().Message());
      failures += fmt::format("{}step {}: {}", failures.empty() ? "" : "; ", step, ran.error().Message());
      continue;
    }
    base::Logf("[Cleanup Step {}] Success", step);
  }

  if (auto r = split_tunneling::ResetSplitTunneling(); !r) {
    base::Console("failed to remove VPN routing: " + r.error().Message());
  }
  // Only what the record holds is given back, whatever network the connection found.
  if (auto r = dns_servers::ResetDnsServers(defaultInterface); !r) {
    base::Console("failed to reset DNS: " + r.error().Message());
  }
  if (auto r = ipv6_control::ResetIPv6Traffic(defaultInterface); !r) {
    base::Console("failed to reset ipv6 traffic: " + r.error().Message());
  }
  if (!failures.empty()) return base::Fail("cleanup failed: " + failures);
  // Reported only now: what the connection did record has been undone regardless.
  if (serverIP.empty()) return base::Fail("SERVER_IP environment variable not set");
  base::Log("VPN routing and interface have been removed.");
  return {};
}

}  // namespace configure_vpn_routes
