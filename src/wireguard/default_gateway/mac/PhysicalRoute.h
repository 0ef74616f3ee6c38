#pragma once
#include <string>

#include "platform/base/Error.h"

namespace default_gateway {

// Whether a default route found in the routing table is the physical network's: its interface is
// not a tunnel (utun) and its gateway is an IPv4 address. A tunnel's own default route, which a
// lookup finds while a tunnel is up, is neither, and routing the server through it would leave the
// host without a way out.
base::Result<void> CheckPhysicalRoute(const std::string& gateway, const std::string& interfaceName);

}  // namespace default_gateway
