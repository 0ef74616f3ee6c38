#pragma once
#include <string>

#include "platform/base/Stop.h"

namespace configure_vpn_routes {

// Follows the physical network under the tunnel. Once a second it looks at the host (LookAtHost):
// when the physical network really changed (another interface or gateway, a network before it in
// service order) it moves DNS, IPv6, the server route, the default route, split tunnelling and the
// watchdog's record to the new one; when the network is the same but configd or the kernel took
// routes of ours (the default, the tunnel's halves, the server's host route), it makes only those
// again. Ends when the stop signal is seen at the start of a cycle; a look that fails is tried
// again at the next.
void monitorNetwork(base::StopToken stop, std::string serverIP);

}  // namespace configure_vpn_routes
