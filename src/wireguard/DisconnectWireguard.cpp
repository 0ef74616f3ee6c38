#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "logs/LogToGreylog.h"
#include "platform/base/Channel.h"
#include "platform/base/GoFormat.h"
#include "platform/base/Log.h"
#include "platform/crypto/Wipe.h"
#include "platform/wg/Device.h"
#include "wireguard/CleanUpConnection.h"
#include "wireguard/ConnectWireguard.h"
#include "wireguard/RemovePeerRequest.h"
#include "wireguard/StartWireGuard.h"
#include "wireguard/State.h"
#include "wireguard/Tunnel.h"
#include "wireguard/configure_vpn_routes/mac/ConfigureMacVPNRouting.h"
#include "wireguard/utils/EnsureConfigDir.h"
#include "wireguard/utils/HostState.h"
#include "wireguard/utils/WatchdogSender.h"
#include "wireguard/utils/Settings.h"
#include "wireguard/utils/ip_storage.h"

namespace wireguard {
namespace {

// What the peer removal needs: the client's public key and the peer service base.
struct PeerToRemove {
  std::string publicKey;
  std::string apiBase;
};

base::Result<PeerToRemove> peerToRemove() {
  auto dir = utils::EnsureConfigDir();
  if (!dir) return base::Fail(base::Error::Wrap("error ensuring config directory: ", dir.error()));
  auto publicKey = utils::ReadKeyFile(*dir / "public.key");
  if (!publicKey) return base::Fail(base::Error::Wrap("failed to read public key: ", publicKey.error()));
  std::string apiBase;
  {
    std::lock_guard lock(utils::SettingsMutex);
    apiBase = utils::WGServerConfig.APIServerEndPoint;
  }
  if (apiBase.empty()) return base::Fail("server URL not set in environment variable");
  return PeerToRemove{std::move(*publicKey), std::move(apiBase)};
}

// Everything after the checks: the peer removed (when it can be attempted), the device and the host
// restored, the monitor stopped, the watchdog told and the machine allowed to sleep.
void tearDown(const std::optional<PeerToRemove>& peer) {
  std::string podName, tunnelName;
  {
    std::lock_guard lock(utils::SettingsMutex);
    podName = PodName;
    tunnelName = interfaceName;
  }

  if (peer && RemovePeerWaiting(peer->publicKey, peer->apiBase, podName, "", "", kServiceRemovalTexts)) {
    // A clean-up after a crash later in this teardown has no peer left to remove.
    if (auto recorded = utils::ChangeHostState([](utils::HostState& state) {
          if (state.connection) state.connection->publicKey.clear();
        });
        !recorded) {
      base::Logf("host state not updated: {}", recorded.error().Message());
    }
  }

  if (!wgDevice->IpcSet(std::string_view())) logs::LogToGreylog("wireguard", "failed to clear WireGuard config", 2);
  if (!wgDevice->Down()) logs::LogToGreylog("wireguard", "failed to bring down WireGuard device", 2);
  splitTunnelingTask.request_stop();
  for (auto* task : {&dnsTask, &ipv6Task, &splitTunnelingTask}) {
    if (task->joinable()) task->join();
  }
  if (auto removed = configure_vpn_routes::RemoveMacVPNRouting(tunnelName); !removed) {
    base::Logf("failed to remove VPN routing: {}", removed.error().Message());
  }

  // The statistics task reads the device: it ends before the device goes.
  statisticsTask.request_stop();
  if (statisticsTask.joinable()) statisticsTask.join();
  wgDevice->Close();
  wgDevice.reset();
  {
    // The preshared key of the tunnel that just went: no longer needed by anyone.
    std::lock_guard lock(utils::SettingsMutex);
    crypto::Wipe(derivedKey);
  }
  configure_vpn_routes::MonitorCancel();

  const utils::IPList active = utils::GetActiveIPs();
  if (!active) base::Log("activeIPs is nil");
  std::fprintf(stderr, "============== %s\n", base::FormatList(active ? *active : std::vector<std::string>{}).c_str());
  base::Log("WireGuard tunnel removed successfully!");

  // Undone: the watchdog obeys the "stop" only once the record says so.
  utils::DropConnection();
  (void)utils::WatchdogLink().Stop({.Type = "stop"}, utils::kStopWait);
  // Released before returning, so that a connect that follows takes its own keep-awake after it.
  if (sleepTask.joinable()) sleepTask.join();
  allowSleep();
}

}  // namespace

base::Result<void> DisconnectWireguard() {
  if (!wgDevice) return base::Fail("WireGuard device is not initialized");
  auto peer = peerToRemove();
  if (!peer) return base::Fail(peer.error());
  tearDown(*peer);
  return {};
}

void tearDownExistingTunnel() {
  if (!wgDevice) return;
  base::Log("A tunnel is still up: tearing it down before connecting");
  auto peer = peerToRemove();
  if (!peer) base::Logf("The old tunnel's peer is not removed: {}", peer.error().Message());
  tearDown(peer ? std::optional(std::move(*peer)) : std::nullopt);
}

}  // namespace wireguard
