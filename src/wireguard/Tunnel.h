#pragma once
// The tunnel device of the current connection and the tasks bound to it. Written by connect and
// disconnect only, which the control channel runs one at a time.
#include <memory>

#include "platform/base/Thread.h"

namespace wg {
class Device;
}

namespace wireguard {

// The WireGuard device over its utun TUN device (which the device owns and closes); null when
// no tunnel exists.
extern std::shared_ptr<wg::Device> wgDevice;

// The statistics task of wgDevice; stopped before the device is released.
extern base::Thread statisticsTask;

// The connect's DNS and IPv6 changes on the physical interface. Disconnect waits for them before it
// restores the host, so that a change that lands late does not outlive the tunnel.
extern base::Thread dnsTask;
extern base::Thread ipv6Task;

// The connect's split-tunnel routes. Disconnect stops and waits for it before the teardown, so
// that no route it makes outlives the tunnel.
extern base::Thread splitTunnelingTask;

// The connect's keep-awake start. Disconnect waits for it before it releases the keep-awake, so
// that a start landing late does not outlive the tunnel.
extern base::Thread sleepTask;

}  // namespace wireguard
