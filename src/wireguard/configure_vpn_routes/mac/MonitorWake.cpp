#include "wireguard/configure_vpn_routes/mac/MonitorWake.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace configure_vpn_routes {
namespace {

// Any default (a network that comes, goes or becomes the primary, scoped or not), the tunnel's
// halves of the internet.
constexpr std::array<std::string_view, 6> kWatchedDestinations = {"default", "::/0", "0.0.0.0/1", "128.0.0.0/1",
                                                                  "::/1", "8000::/1"};

// The physical network's interface: its link and its IPv4 addresses are what the monitor reads.
// The tunnel's own link and addresses (IPv6 link-local ones come and settle on their own) and any
// IPv6 address change nothing it decides.
bool OnThePhysicalInterface(const net::RouteEvent& event, const WatchedHost& host) {
  if (event.address.find(':') != std::string::npos) return false;
  if (!event.interfaceName.empty()) return event.interfaceName == host.physical;
  return host.physicalIndex != 0 && event.interfaceIndex == host.physicalIndex;
}

}  // namespace

bool WorthALook(const net::RouteEvent& event, const WatchedHost& host) {
  using Kind = net::RouteEvent::Kind;
  switch (event.kind) {
    case Kind::kLost:
      return true;  // what was dropped may have been anything
    case Kind::kOther:
      return false;
    case Kind::kRouteAdded:
    case Kind::kRouteDeleted:
    case Kind::kRouteChanged:
      if (event.ours) return false;
      return std::ranges::find(kWatchedDestinations, event.destination) != kWatchedDestinations.end() ||
             (!host.serverHostRoute.empty() && event.destination == host.serverHostRoute);
    case Kind::kLinkChanged:
    case Kind::kAddressAdded:
    case Kind::kAddressDeleted:
      return !event.ours && OnThePhysicalInterface(event, host);
  }
  return true;
}

}  // namespace configure_vpn_routes
