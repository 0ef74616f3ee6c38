#pragma once
// The tunnel: a userspace WireGuard device on the next free utun interface, configured for the
// server peer, then the host routed through it.
#include <functional>
#include <string>
#include <vector>

#include "platform/base/Channel.h"
#include "platform/base/Error.h"
#include "platform/base/Stop.h"
#include "platform/crypto/X25519.h"

namespace wireguard {

// Creates the TUN device (MTU 1420) and the WireGuard device over it into wgDevice; returns the name.
base::Result<std::string> InitWireguardDevices();

struct StartedTunnel {
  std::string defaultGateway;
  std::string defaultInterface;
};

// Configures and raises the device (creating it when none exists), routes the host through it and
// starts the DNS, IPv6 and statistics tasks. Fails only when the device cannot be made or set.
base::Result<StartedTunnel> StartWireGuard(const crypto::Key32& privateKey, const std::string& serverKey,
                                           const std::string& presharedKey, const std::string& clientIP,
                                           const std::string& endpoint, base::Channel<std::string>& statsChan,
                                           bool blockAds);

// The resolvers handed to the host for the connection.
std::vector<std::string> ConnectionDNSServers(bool blockAds);

// One-line forwards to the macOS operations.
void setDNSServers(const std::string& interfaceName, const std::vector<std::string>& dnsServers,
                   const std::string& defaultInterfaceName, const std::function<void()>& recorded = {});
void blockIPv6Traffic(const std::string& defaultInterfaceName, const std::function<void()>& recorded = {});
void preventSleep();
void allowSleep();
// Applies the split-tunnel selection under the host-change lock, so that neither a network switch
// nor a teardown runs in the middle of it; a stop request cuts the include retries short.
void SplitTunneling(base::StopToken stop);

}  // namespace wireguard
