#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"
#include "wireguard/utils/macBSDtoNW.h"

namespace default_gateway {

using utils::PppInterfaces;
using utils::PppInterfacesOf;

// PppInterfacesOf the current service order; kVpn when it cannot be read.
PppInterfaces CurrentPppInterfaces();

// A route of the IPv4 routing table as `netstat -rn -f inet` shows it.
struct RouteLine {
  std::string gateway;        // an address, link#N, an interface or link-layer address
  std::string flags;          // netstat's letters: G gateway, I scoped to its interface
  std::string interfaceName;  // the Netif column
  std::string destination = "default";  // "default", a host, or a network as netstat shortens it ("0/1")

  // Scoped to its interface: one of the other active services' defaults, not the primary one.
  bool Scoped() const;
  // Through a router of a physical network: a gateway flag, an IPv4 address as gateway, and no
  // tunnel or bridge as interface. Another VPN's "link#18 utun3", an IPv4 gateway on a utun and a
  // bridge's "link#24 bridge1" are none; a ppp interface is one when ppp is kPhysical.
  bool Physical(PppInterfaces ppp) const;
};

using DefaultRoute = RouteLine;

// Whether traffic through the interface goes into a VPN: utun and ipsec interfaces, and ppp ones
// unless ppp is kPhysical.
bool IsVpnInterface(std::string_view interfaceName, PppInterfaces ppp);

// The default routes of netstat's IPv4 table in its order. Columns are found by the names of the
// header ("Destination", "Gateway", "Flags", "Netif"), so releases that add or widen columns read
// the same, and a trailing Expire mark ("!") is never taken for the interface.
base::Result<std::vector<DefaultRoute>> ParseDefaultRoutes(std::string_view netstatOutput);
// Every route of that table, in its order, and the default routes among them.
base::Result<std::vector<RouteLine>> ParseRoutes(std::string_view netstatOutput);
std::vector<DefaultRoute> DefaultsAmong(std::vector<RouteLine> routes);
// The primary (unscoped) default among them, if any.
const DefaultRoute* PrimaryDefault(const std::vector<DefaultRoute>& routes);

// Runs `netstat -rn -f inet` and reads its default routes, or every route.
base::Result<std::vector<DefaultRoute>> DefaultRoutes();
base::Result<std::vector<RouteLine>> Routes();

}  // namespace default_gateway
