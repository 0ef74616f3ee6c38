#pragma once
#include <string>

#include "platform/base/Channel.h"
#include "platform/base/Error.h"

namespace wireguard {

// The connect sequence: watchdog, key pair, key agreement, key files, peer registration, tunnel.
// Runs to its end whatever fails on the way; failures reach the user as status texts.
void ConnectWireguard(base::Channel<std::string>& statsChan, bool blockAds);

// The disconnect sequence: peer removal kept pending, device and host restored, the removal tried
// (waiting at most 5 seconds), watchdog stopped. Fails only when it lacks what it needs to begin.
base::Result<void> DisconnectWireguard();

// A stop of the service process: the tunnel's whole disconnect, or, for a connect stopped before its
// tunnel, what that connect recorded undone. The caller holds the command lock.
void DisconnectForStop();

// The whole disconnect teardown of a tunnel that is still up, so that a connect starts from the
// host as it was found; the peer removal is left out (and the log says why) when what it needs is
// missing. Nothing when no device exists.
void tearDownExistingTunnel();

}  // namespace wireguard
