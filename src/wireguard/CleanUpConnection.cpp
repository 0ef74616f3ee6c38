#include "wireguard/CleanUpConnection.h"

#include "platform/base/Log.h"
#include "wireguard/PeerRemoval.h"
#include "wireguard/configure_vpn_routes/mac/RemoveMacVPNRouting_WatchDog.h"
#include "wireguard/dns_servers/mac/setMacDNSServers.h"
#include "wireguard/ipv6_control/mac/ipv6_control.h"
#include "wireguard/utils/ServiceIdentity.h"

namespace wireguard {
namespace {

// What outlives a boot: the services' saved settings. The exclude routes went with the kernel's table.
void GiveBackWhatOutlivedTheBoot() {
  base::Log("The connection was made before this boot: its routes, tunnel and keep-awake went with it");
  if (auto r = dns_servers::GiveBackDnsServers(); r && !*r) base::Console("failed to reset DNS: " + r->error().Message());
  if (auto r = ipv6_control::GiveBackIPv6(); r && !*r) base::Console("failed to reset ipv6 traffic: " + r->error().Message());
  if (auto dropped = utils::ChangeHostState([](utils::HostState& state) { state.excludeRoutes.clear(); }); !dropped) {
    base::Logf("host state not updated: {}", dropped.error().Message());
  }
}

}  // namespace

void CleanUpRecordedConnection(const utils::ConnectionRecord& connection) {
  base::Logf("Cleaning up the connection of PID {} ({})", connection.pid, connection.state);
  // The key is recorded before the peer is added: a removal of a peer never added is answered as
  // an unknown peer and settles it.
  const DeferredRemoval removal(RemovalOf(connection));
  if (utils::MadeInAnEarlierBoot(connection)) {
    GiveBackWhatOutlivedTheBoot();
  } else if (auto removed = configure_vpn_routes::RemoveMacVPNRouting_WatchDog(
                 connection.tunnel, connection.serverAddress, connection.gateway, connection.gatewayInterface,
                 !connection.tunnelHalves.empty());
             !removed) {
    base::Logf("failed to remove VPN routing: {}", removed.error().Message());
  }
  // With the routes back the server is in reach, unless the network is not: then it stays pending.
  removal.Try(kWatchdogRemovalTexts);
  utils::DropConnection();
}

}  // namespace wireguard
