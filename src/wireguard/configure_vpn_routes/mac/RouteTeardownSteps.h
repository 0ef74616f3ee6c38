#pragma once
// The route steps shared by the service's teardown and the watchdog's.
#include <string>
#include <vector>

#include "platform/exec/Exec.h"

namespace configure_vpn_routes {

// The default route back through the physical gateway and the server's host route (when its
// address is known) removed, as argument vectors in the order to run them. Without a gateway there is nothing to put back: the
// default route is left as it is (deleting it would leave the host with none) and the log says why.
std::vector<exec::Argv> RouteTeardownSteps(const std::string& serverIP, const std::string& defaultGateway);

}  // namespace configure_vpn_routes
