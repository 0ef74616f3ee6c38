#include "wireguard/configure_vpn_routes/mac/InterfaceQueries.h"

#include <fmt/format.h>
#include <net/if.h>

#include <array>
#include <string_view>

#include "platform/exec/Exec.h"
#include "platform/net/Interfaces.h"
#include "wireguard/configure_vpn_routes/mac/RoutingState.h"

namespace configure_vpn_routes {
namespace {

// Names of loopback, container, bridge and other virtual interfaces: the pattern
// "^(lo|veth|docker|br-|tap|virbr|vpn)", an anchored alternation of literals.
constexpr std::array<std::string_view, 7> kIgnoredPrefixes = {"lo", "veth", "docker", "br-", "tap", "virbr", "vpn"};

bool Ignored(std::string_view name) {
  for (const auto prefix : kIgnoredPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

base::Result<std::string> GetInterfaceGateway(const std::string& interfaceName) {
  // An argument vector, not a shell text, so nothing in the name can reach a shell.
  auto out = exec::Output({"ipconfig", "getoption", interfaceName, "router"});
  if (!out) return base::Fail(fmt::format("failed to get gateway for {}: {}", interfaceName, out.error().Message()));
  const auto first = out->find_first_not_of(" \t\n\v\f\r");
  if (first == std::string::npos) return base::Fail(fmt::format("no gateway found for {}", interfaceName));
  const auto last = out->find_last_not_of(" \t\n\v\f\r");
  return out->substr(first, last - first + 1);
}

base::Result<std::vector<std::string>> GetAllInterfaces() {
  auto interfaces = net::ListInterfaces();
  if (!interfaces) return base::Fail(interfaces.error());
  const std::string tunnel = CurrentRoutingState().wgInterfaceName;

  std::vector<std::string> active, tunnels;
  for (const net::NetworkInterface& i : *interfaces) {
    if ((i.flags & IFF_UP) == 0 || Ignored(i.name)) continue;
    if (i.name.find(tunnel) != std::string::npos) {
      tunnels.push_back(i.name);
    } else if (i.name.find("tun") == std::string::npos) {
      // Other tunnel interfaces are skipped; a physical one counts when it has a router.
      if (auto router = GetInterfaceGateway(i.name); router && !router->empty()) active.push_back(i.name);
    }
  }
  if (!active.empty()) return active;
  if (!tunnels.empty()) return tunnels;
  return base::Fail("no active network interfaces found");
}

}  // namespace configure_vpn_routes
