#pragma once
// Whether another VPN holds the internet before we connect. Asked once our own tunnel is gone (a
// crashed connection's is undone first), so any VPN interface that carries the traffic is another
// VPN's, and connecting under it would send the server's route and every host change through it.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Error.h"

namespace default_gateway {

// One address in each quarter of the IPv4 space (0/2, 64/2, 128/2, 192/2), all ordinary public
// unicast: no private, CGNAT, documentation or well-known host address that VPNs route or leave out
// on their own. Routes that cover the internet (a default, 0/1 + 128.0/1, 1 + 2/7 + ... + 128.0/1,
// quarters) take all four; a split tunnel's (10/8, a few hosts, one half) does not.
inline constexpr std::array<const char*, 4> kInternetProbes = {"1.2.3.4", "80.1.2.3", "130.1.2.3", "200.1.2.3"};

// The interface of a `route -n get` answer ("  interface: utun3"); nothing when it names none.
std::optional<std::string> RouteInterface(std::string_view routeGetOutput);

// Fails, naming the interface and changing nothing, when a VPN's interface (utun, ipsec, a ppp that
// is no PPPoE link) holds the primary default route of `netstat -rn -f inet`, or when the kernel's
// route for every one of kInternetProbes (`route -n get`) goes through one. A table or probe that
// cannot be read is no reason to refuse.
base::Result<void> CheckNoOtherVpnHoldsTheInternet();

}  // namespace default_gateway
