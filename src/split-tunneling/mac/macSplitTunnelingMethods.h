#pragma once
// The route commands of split tunnelling. Only IPv4 dotted-quad addresses reach `route`; any other
// entry is skipped with a log line naming it.
#include <chrono>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Stop.h"

namespace split_tunneling {

// The entries of the list that may be given to `route` as a host address, in order; logs the others.
std::vector<std::string> RouteAddresses(const std::vector<std::string>& entries);

// Routes for the stored active addresses: through `gateway` (the physical gateway) in "exclude"
// mode, after deleting any earlier route for each, each kept in the host-state record before it is
// added; through the interface `gateway` otherwise.
base::Result<void> SetSplitTunnelingRouteMac(const std::string& gateway, const std::string& splitTunnelingType);

// SetSplitTunnelingRouteMac up to maxRetries times, pausing delay after every failed attempt. A
// stop request ends the pause and the attempts ("split tunneling stopped").
base::Result<void> WaitAndSetRouteMac(const std::string& gateway, const std::string& splitTunnelingType,
                                      int maxRetries, std::chrono::milliseconds delay, base::StopToken stop = {});

// Moves the default route from the tunnel back to the physical gateway.
base::Result<void> addDefaultRouteandRemoveVPNRoute(const std::string& defaultGateway,
                                                    const std::string& wgInterfaceName);

// Deletes the route of every address; failures are logged and the addresses that failed returned.
std::vector<std::string> RemoveActiveIPsOnDisconnect(const std::vector<std::string>& activeIPs);

}  // namespace split_tunneling
