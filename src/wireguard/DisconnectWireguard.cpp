#include <unistd.h>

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
#include "wireguard/PeerRemoval.h"
#include "wireguard/ConnectWireguard.h"
#include "wireguard/StartWireGuard.h"
#include "wireguard/State.h"
#include "wireguard/Tunnel.h"
#include "wireguard/configure_vpn_routes/mac/ConfigureMacVPNRouting.h"
#include "wireguard/utils/EnsureConfigDir.h"
#include "wireguard/utils/HostState.h"
#include "wireguard/utils/RecordLock.h"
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

// The removal this connection needs: the one its record names, else (nothing recorded) the key in
// its file with the settings.
std::optional<utils::PendingRemoval> RemovalNeeded(const std::optional<PeerToRemove>& peer) {
  if (auto record = utils::LoadHostState(); record && record->connection) return RemovalOf(*record->connection);
  if (!peer) return std::nullopt;
  std::string podName;
  {
    std::lock_guard lock(utils::SettingsMutex);
    podName = PodName;
  }
  return RemovalFromSettings(peer->apiBase, peer->publicKey, podName);
}

// Everything after the checks: the peer's removal kept pending, the device and the host restored, the
// monitor stopped, the removal tried (the server answers through the physical network again), the
// watchdog told and the machine allowed to sleep. A removal the server does not settle stays pending
// for the watchdog and the next connect.
void tearDown(const std::optional<PeerToRemove>& peer) {
  std::string tunnelName;
  {
    std::lock_guard lock(utils::SettingsMutex);
    tunnelName = interfaceName;
  }

  const DeferredRemoval removal(RemovalNeeded(peer));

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

  removal.Try(kServiceRemovalTexts);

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

void DisconnectForStop() {
  if (wgDevice) {
    base::Log("Stopping while connected: disconnecting first");
    auto peer = peerToRemove();
    tearDown(peer ? std::optional(std::move(*peer)) : std::nullopt);
    return;
  }
  // A connect stopped before its tunnel: what it recorded is undone as the watchdog would.
  auto lock = utils::RecordLock::Take();
  if (!lock) base::Logf("host state lock not taken: {}", lock.error().Message());
  auto record = utils::LoadHostState();
  if (!record || !record->connection || record->connection->pid != ::getpid()) return;
  base::Log("Stopping during a connect: undoing what it made");
  CleanUpRecordedConnection(*record->connection);
}

void tearDownExistingTunnel() {
  if (!wgDevice) return;
  base::Log("A tunnel is still up: tearing it down before connecting");
  auto peer = peerToRemove();
  if (!peer) base::Logf("The old tunnel's public key file is not readable: {}", peer.error().Message());
  tearDown(peer ? std::optional(std::move(*peer)) : std::nullopt);
}

}  // namespace wireguard
