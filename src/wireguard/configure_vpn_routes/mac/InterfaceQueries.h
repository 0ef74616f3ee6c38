#pragma once
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace configure_vpn_routes {

// The router that the interface learned (`ipconfig getoption IF router`).
base::Result<std::string> GetInterfaceGateway(const std::string& interfaceName);

// The up interfaces that have a router, in system order; when there are none, the up interfaces
// whose name holds the tunnel's name. The first element is the one the monitor treats as active.
base::Result<std::vector<std::string>> GetAllInterfaces();

}  // namespace configure_vpn_routes
