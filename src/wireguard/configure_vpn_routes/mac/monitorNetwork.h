#pragma once
#include <string>

#include "platform/base/Stop.h"

namespace configure_vpn_routes {

// Follows the physical network under the tunnel: once a second it lists the interfaces eligible as
// active, in service order, and, when the recorded one is gone (and the tunnel alone is not what is
// left), moves DNS, IPv6, the server route, the default route, split tunnelling and the watchdog's
// copy to the first one.
// Ends when the stop signal is seen at the start of a cycle or the interface list fails.
void monitorNetwork(base::StopToken stop, std::string serverIP);

}  // namespace configure_vpn_routes
