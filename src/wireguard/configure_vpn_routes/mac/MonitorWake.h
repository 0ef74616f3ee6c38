#pragma once
// Which of the kernel's routing messages wake the network change monitor: those that can mean the
// tunnel lost the internet or the physical network changed (any default, the tunnel's halves, the
// server's host route, the physical interface's link and IPv4 addresses). ARP and neighbour
// entries, exclude routes, other interfaces' links and addresses and refused requests do not.
#include <string>

#include "platform/net/RouteEvent.h"

namespace configure_vpn_routes {

// The interfaces in use and the server's host route, as the monitor last saw them.
struct WatchedHost {
  std::string tunnel;             // utun name
  std::string physical;           // the physical network's interface
  unsigned tunnelIndex = 0;       // their interface indices (0: unknown)
  unsigned physicalIndex = 0;
  std::string serverHostRoute;    // "203.0.113.10/32"
};

bool WorthALook(const net::RouteEvent& event, const WatchedHost& host);

}  // namespace configure_vpn_routes
