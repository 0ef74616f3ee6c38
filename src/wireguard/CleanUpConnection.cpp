#include "wireguard/CleanUpConnection.h"

#include <chrono>
#include <memory>
#include <thread>

#include "platform/base/Channel.h"
#include "platform/base/Log.h"
#include "wireguard/RemovePeerRequest.h"
#include "wireguard/configure_vpn_routes/mac/RemoveMacVPNRouting_WatchDog.h"

namespace wireguard {
namespace {

constexpr std::chrono::seconds kPeerRemovalWait{5};

}  // namespace

bool RemovePeerWaiting(const std::string& publicKey, const std::string& apiBase, const std::string& podName,
                       const std::string& uid, const std::string& jwtToken, const RemovalLogTexts& texts) {
  // The queue has room for the one answer, so the task never blocks, even when nobody waits any more.
  auto peerRemoved = std::make_shared<base::Channel<std::string>>(1);
  std::thread([=] {
    auto removed = RemovePeerRequest(publicKey, apiBase, podName, uid, jwtToken);
    if (!removed) {
      base::Log(texts.error + removed.error().Message());
      peerRemoved->Put("timeout");
    } else {
      base::Log(texts.response + *removed);
      peerRemoved->Put(*removed);
    }
  }).detach();
  const auto answer = peerRemoved->TakeUntil(std::chrono::steady_clock::now() + kPeerRemovalWait);
  if (!answer) base::Log("Timeout reached while waiting for peer removal response, continuing...");
  else if (*answer == "timeout") base::Log("Timeout waiting for peer removal response, continuing...");
  else base::Logf("Peer removed successfully: {}", *answer);
  return answer && *answer != "timeout";
}

void CleanUpRecordedConnection(const utils::ConnectionRecord& connection) {
  base::Logf("Cleaning up the connection of PID {} ({})", connection.pid, connection.state);
  // The key is recorded before the peer is added: a removal of a peer never added is refused at
  // the server and harms nothing.
  const bool peerKnown = !connection.publicKey.empty() && !connection.peerService.empty();
  const auto removePeer = [&] {
    return RemovePeerWaiting(connection.publicKey, connection.peerService, connection.podName, connection.uid,
                             connection.jwtToken, kWatchdogRemovalTexts);
  };
  const bool peerRemoved = peerKnown && removePeer();
  if (auto removed = configure_vpn_routes::RemoveMacVPNRouting_WatchDog(
          connection.tunnel, connection.serverAddress, connection.gateway, connection.gatewayInterface,
          !connection.tunnelHalves.empty());
      !removed) {
    base::Logf("failed to remove VPN routing: {}", removed.error().Message());
  }
  // A service killed half-way through its routes leaves the server out of reach until they are
  // back: the removal is tried once more then.
  if (peerKnown && !peerRemoved) {
    base::Log("Trying the peer removal again now that the routes are back");
    (void)removePeer();
  }
  utils::DropConnection();
}

}  // namespace wireguard
