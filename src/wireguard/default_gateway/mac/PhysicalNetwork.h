#pragma once
// The physical network under the tunnel, read from the routing table. On a Mac the primary default
// route is unscoped and every other active service keeps a default scoped to its interface
// (netstat's "I"); while a VPN is up its tunnel holds the primary one and the physical networks
// keep their scoped defaults beside it.
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace default_gateway {

struct PhysicalRoute {
  std::string gateway;
  std::string interfaceName;
};

// The physical default routes, one per interface, of the devices of enabled services, in service
// order: the networks that may carry the tunnel.
base::Result<std::vector<PhysicalRoute>> PhysicalRoutesInServiceOrder();

// The physical gateway and interface: the primary default route when it is physical, else the
// first of the scoped physical defaults in service order. Fails when there is none.
base::Result<PhysicalRoute> FindPhysicalRoute();

}  // namespace default_gateway
