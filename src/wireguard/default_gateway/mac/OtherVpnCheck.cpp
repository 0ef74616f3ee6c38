#include "wireguard/default_gateway/mac/OtherVpnCheck.h"

#include <fmt/format.h>

#include <sstream>
#include <vector>

#include "platform/base/Log.h"
#include "platform/exec/Exec.h"
#include "wireguard/default_gateway/mac/RoutingTable.h"

namespace default_gateway {
namespace {

constexpr std::string_view kInterfaceKey = "interface:";

// The interface of the primary default route when it is a VPN's.
std::optional<std::string> VpnOfTheDefault(PppInterfaces ppp) {
  auto routes = DefaultRoutes();
  if (!routes) {
    base::Logf("default route not checked: {}", routes.error().Message());
    return std::nullopt;
  }
  const DefaultRoute* primary = PrimaryDefault(*routes);
  if (primary == nullptr || !IsVpnInterface(primary->interfaceName, ppp)) return std::nullopt;
  return primary->interfaceName;
}

// The VPN interface that the kernel's routes to all of kInternetProbes go through (the first
// probe's, should two VPNs share them); nothing as soon as one goes elsewhere or is not answered.
// The kernel's own lookup answers for any set of routes alike, where reading netstat's table would
// mean summing its abbreviated destinations ("128.0/1", "2/7") ourselves.
std::optional<std::string> VpnOfTheInternet(PppInterfaces ppp) {
  std::optional<std::string> first;
  for (const char* probe : kInternetProbes) {
    auto answer = exec::Output({"route", "-n", "get", probe});
    if (!answer) {
      base::Logf("routes to the internet not checked: {}", answer.error().Message());
      return std::nullopt;
    }
    const std::optional<std::string> interfaceName = RouteInterface(*answer);
    if (!interfaceName || !IsVpnInterface(*interfaceName, ppp)) return std::nullopt;
    if (!first) first = interfaceName;
  }
  return first;
}

}  // namespace

std::optional<std::string> RouteInterface(std::string_view routeGetOutput) {
  std::istringstream lines{std::string(routeGetOutput)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string key;
    std::string value;
    if (words >> key >> value && key == kInterfaceKey) return value;
  }
  return std::nullopt;
}

base::Result<void> CheckNoOtherVpnHoldsTheInternet() {
  const PppInterfaces ppp = CurrentPppInterfaces();
  if (auto vpn = VpnOfTheDefault(ppp)) {
    return base::Fail(fmt::format("connect refused: another VPN's interface {} holds the default route; "
                                  "disconnect that VPN first",
                                  *vpn));
  }
  if (auto vpn = VpnOfTheInternet(ppp)) {
    return base::Fail(fmt::format("connect refused: another VPN's interface {} holds the routes to the "
                                  "internet; disconnect that VPN first",
                                  *vpn));
  }
  return {};
}

}  // namespace default_gateway
