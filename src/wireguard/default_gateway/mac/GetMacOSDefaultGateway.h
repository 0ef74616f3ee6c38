#pragma once
#include <string>

#include "platform/base/Error.h"

namespace default_gateway {

// The IPv4 default gateway as `route -n get default` reports it; fails when the default route is
// not the physical network's (a tunnel's interface, a gateway that is not an IPv4 address).
base::Result<std::string> GetMacOSDefaultGateway();

}  // namespace default_gateway
