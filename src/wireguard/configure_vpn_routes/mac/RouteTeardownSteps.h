#pragma once
// The route steps shared by the service's teardown and the watchdog's.
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/exec/Exec.h"

namespace configure_vpn_routes {

// The default route back through the physical gateway, the server's host route (when its address
// is known) and the tunnel's halves (when recorded) removed, as argument vectors in the order to
// run them. Without a gateway there is nothing to put back: the default route is left as it is
// (deleting it would leave the host with none) and the log says why.
std::vector<exec::Argv> RouteTeardownSteps(const std::string& serverIP, const std::string& defaultGateway,
                                           bool tunnelHalves);

// A teardown step's error that leaves the host as the teardown wants it: a delete of a route that
// is gone already. (An add of the default that meets configd's re-installed one changes it: RunRoute.)
bool HarmlessTeardownError(const exec::Argv& step, const base::Error& e);

}  // namespace configure_vpn_routes
