#pragma once
// The physical network under the tunnel, read from the routing table. On a Mac the primary default
// route is unscoped and every other active service keeps a default scoped to its interface
// (netstat's "I"); while a VPN is up its tunnel holds the primary one and the physical networks
// keep their scoped defaults beside it.
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/net/Interfaces.h"
#include "wireguard/default_gateway/mac/RoutingTable.h"
#include "wireguard/utils/macBSDtoNW.h"

namespace default_gateway {

struct PhysicalRoute {
  std::string gateway;
  std::string interfaceName;

  bool operator==(const PhysicalRoute&) const = default;
};

// The physical default routes, one per interface, of the devices of enabled services, in service
// order: the networks that may carry the tunnel.
base::Result<std::vector<PhysicalRoute>> PhysicalRoutesInServiceOrder();

// The physical gateway and interface: the primary default route when it is physical, else the
// first of the scoped physical defaults in service order. Fails when there is none.
base::Result<PhysicalRoute> FindPhysicalRoute();

// The physical network under the tunnel: in service order (the enabled services,
// utils::EnabledServiceOrder), the first service whose device has a physical default route (configd's primary, or one scoped to it), or is the recorded
// network's interface, still up and running with an address in the recorded gateway's subnet. The
// connect deleted that network's default, and configd keeps no scoped copy of its primary's, so
// the table alone no longer shows it. Nothing when no network is there.
std::optional<PhysicalRoute> PhysicalNetworkUnder(const std::vector<utils::NetworkService>& services,
                                                  const std::vector<DefaultRoute>& routes,
                                                  const PhysicalRoute& recorded,
                                                  const std::vector<net::NetworkInterface>& interfaces);

}  // namespace default_gateway
