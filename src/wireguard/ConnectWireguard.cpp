#include "wireguard/ConnectWireguard.h"

#include <unistd.h>

#include <fmt/format.h>

#include "logs/LogToGreylog.h"
#include "platform/base/Base64.h"
#include "platform/base/GoFormat.h"
#include "platform/base/Log.h"
#include "platform/base/Thread.h"
#include "platform/crypto/X25519.h"
#include "split-tunneling/mac/macSplitTunneling.h"
#include "wireguard/AddPeerRequest.h"
#include "wireguard/CleanUpConnection.h"
#include "wireguard/KeyAgreement.h"
#include "wireguard/LaunchWatchdog.h"
#include "wireguard/PeerRemoval.h"
#include "wireguard/ServiceStop.h"
#include "wireguard/StartWireGuard.h"
#include "wireguard/State.h"
#include "wireguard/Tunnel.h"
#include "wireguard/default_gateway/mac/GetMacOSDefaultGateway.h"
#include "wireguard/default_gateway/mac/OtherVpnCheck.h"
#include "wireguard/utils/EnsureConfigDir.h"
#include "wireguard/utils/HostState.h"
#include "wireguard/utils/RecordLock.h"
#include "wireguard/utils/ServiceIdentity.h"
#include "wireguard/utils/WatchdogSender.h"
#include "wireguard/utils/SendMessage.h"
#include "wireguard/utils/Settings.h"

namespace wireguard {
namespace {

base::Error NotRecorded() { return base::Error("Connect refused: the connection could not be recorded"); }

std::string Endpoint(const std::string& externalIP, const std::string& nodePort) {
  return externalIP + ":" + (nodePort.empty() ? std::string("51820") : nodePort);
}

// Writes the three key files; each failure is reported with its own status text.
void SaveKeys(const base::Result<std::filesystem::path>& dir, const std::string& privateKey,
              const std::string& publicKey, const std::string& presharedKey) {
  const struct {
    const char* name;
    const std::string& content;
    const char* failure;
  } files[] = {
      {"private.key", privateKey, "something is wrong with key generation"},
      {"public.key", publicKey, "Failed to save public key"},
      {"preshared.key", presharedKey, "Failed to save preshared key"},
  };
  for (const auto& f : files) {
    // Without the configuration directory there is nowhere safe to put them.
    if (!dir || !utils::WriteKeyFile(*dir / f.name, f.content)) utils::SendMessage(f.failure);
  }
}

// Under the record lock, so that a clean-up under way ends first and none begins in between: a
// connection of an earlier service still recorded (its watchdog killed or not yet at it) is undone.
// Refused when another VPN holds the default route or the routes to the internet; the check comes
// after the undoing, since our own tunnel left by a crash may hold them. Then the watchdog is
// restarted, before this connection is recorded (the old one, told to stop, has none to wait for),
// and the connection is recorded. Nothing is changed on the host unless both succeeded.
base::Result<void> BeginConnection(const std::string& apiBase) {
  {
    auto lock = utils::RecordLock::Take();
    if (!lock) base::Logf("host state lock not taken: {}", lock.error().Message());
    if (auto recorded = utils::LoadHostState(); recorded && recorded->connection) {
      wireguard::CleanUpRecordedConnection(*recorded->connection);
    }
    if (auto clear = default_gateway::CheckNoOtherVpnHoldsTheInternet(); !clear) return clear;
  }
  // Peers of earlier connections the server has not yet settled.
  if (auto record = utils::PeekHostState(); record && !record->pendingRemovals.empty()) {
    (void)TryPendingRemovals(kServiceRemovalTexts);
  }
  if (auto launched = LaunchWatchdog(); !launched) return launched;
  utils::ConnectionRecord connection = utils::ConnectionOfThisProcess();
  connection.peerService = apiBase;
  {
    std::lock_guard settings(utils::SettingsMutex);
    connection.jwtToken = utils::WGServerConfig.JWTToken;
  }
  if (auto recorded = utils::ChangeHostState([&](utils::HostState& state) { state.connection = connection; });
      !recorded) {
    base::Logf("host state not updated: {}", recorded.error().Message());
    return base::Fail(NotRecorded());
  }
  return {};
}

// True, and logged, when the service is stopping: the connect goes no further, and the stop
// disconnects what it has made.
bool Stopping() {
  if (!ServiceStopRequested()) return false;
  base::Log("The service is stopping: the connect ends here");
  return true;
}

}  // namespace

void ConnectWireguard(base::Channel<std::string>& statsChan, bool blockAds) {
  if (Stopping()) return;
  // A retry or a second window while connected: the old tunnel goes first, all of it, so that the
  // gateway read below is the physical one and nothing of the old connection is left over.
  tearDownExistingTunnel();
  std::vector<std::string> urls;
  std::string apiBase;
  {
    std::lock_guard lock(utils::SettingsMutex);
    urls = ServerURLs;
    apiBase = utils::WGServerConfig.APIServerEndPoint;
  }
  base::Logf("Server URLs are: {}", base::FormatList(urls));
  if (auto begun = BeginConnection(apiBase); !begun) return utils::SendMessage(begun.error().Message());
  base::Logf("Server URL: {}", apiBase);
  if (Stopping()) return;

  auto gateway = default_gateway::GetMacOSDefaultGateway();
  if (!gateway) logs::LogToGreylog("wireguard", fmt::format("Failed to get default gateway: {}", gateway.error().Message()), 1);
  split_tunneling::SetMacDefaultGateway(gateway.value_or(""));

  crypto::X25519KeyPair keys = crypto::GenerateX25519KeyPair();
  const crypto::WipeOnExit wipePrivateKey(keys.privateKey);

  HandshakeResult handshake = performHandshake();
  const crypto::WipeOnExit wipePresharedKey(handshake.presharedKey);
  {
    std::lock_guard lock(utils::SettingsMutex);
    utils::WGServerConfig.UID = handshake.uid;
  }
  if (handshake.uid.empty() || handshake.presharedKey.empty()) {
    base::Log("One or more keys are null or empty");
    utils::SendMessage("something is wrong with key generation");
  }
  base::Logf("UID: {}\n", handshake.uid);
  if (Stopping()) return;

  const auto configDir = utils::EnsureConfigDir();
  base::Logf("Config directory: {}\n", configDir ? configDir->string() : std::string());
  if (!configDir) utils::SendMessage("Error ensuring config directory");
  std::string privateKeyBase64 = base::Base64Encode(keys.privateKey);
  const crypto::WipeOnExit wipePrivateKeyText(privateKeyBase64);
  const std::string publicKeyBase64 = base::Base64Encode(keys.publicKey);
  SaveKeys(configDir, privateKeyBase64, publicKeyBase64, handshake.presharedKey);

  if (apiBase.empty()) utils::SendMessage("Server URL not set in environment variable");
  // A peer is added only once the watchdog could remove it.
  if (!utils::RecordConnection([&](utils::ConnectionRecord& c) {
        c.uid = handshake.uid;
        c.publicKey = publicKeyBase64;
      })) {
    utils::DropConnection();
    return utils::SendMessage(NotRecorded().Message());
  }
  PeerAssignment peer;
  if (auto added = AddPeerRequest(publicKeyBase64, apiBase); !added) {
    base::Logf("Error adding peer: {}", added.error().Message());
    utils::SendMessage("Error adding peer");
  } else {
    peer = *added;
    {
      std::lock_guard lock(utils::SettingsMutex);
      PodName = peer.podName;
      utils::WGServerConfig.NodePort = peer.nodePort;
      utils::WGServerConfig.ExternalIP = peer.externalIP;
    }
    base::Logf("Peer added! IP: {}, Pod: {}\n", peer.assignedIP, peer.podName);
    if (!utils::RecordConnection([&](utils::ConnectionRecord& c) {
          c.podName = peer.podName;
          c.serverAddress = peer.externalIP;
        })) {
      // The routes to the server would be unrecorded: none are made, and the peer goes again.
      (void)RemovePeerWaiting(RemovalFromSettings(apiBase, publicKeyBase64, peer.podName), kServiceRemovalTexts);
      utils::DropConnection();
      return utils::SendMessage(NotRecorded().Message());
    }
  }
  if (Stopping()) return;

  const std::string endpoint = Endpoint(peer.externalIP, peer.nodePort);
  auto started = StartWireGuard(keys.privateKey, peer.serverPublicKey, handshake.presharedKey, peer.assignedIP,
                                endpoint, statsChan, blockAds);
  if (!started) utils::SendMessage("Failed to start WireGuard");

  splitTunnelingTask = base::Thread(SplitTunneling);

  if (started) {
    base::Log("WireGuard tunnel started successfully!");
    logs::LogToGreylog("wireguard", "WireGuard tunnel started successfully!", 1);
  }

  // The services' own DNS and IPv6 settings are recorded by now (StartWireGuard waits for them).
  if (started) utils::RecordConnection([](utils::ConnectionRecord& c) { c.state = utils::ConnectionRecord::kConnected; });
  utils::WatchdogLink().Update({.Type = "update"});
  sleepTask = base::Thread(preventSleep);
}

}  // namespace wireguard
