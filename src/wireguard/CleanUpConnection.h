#pragma once
// Undoing a connection that its service can no longer undo itself, from the host-state record
// alone: by the watchdog once the service has died, and by a connect that finds a connection of an
// earlier service still recorded.
#include "wireguard/utils/HostState.h"

namespace wireguard {

// Keeps the recorded peer's removal pending first, then gives the host back: in the boot it was
// made in, the routes restored, the tunnel taken down, split tunnelling, DNS and IPv6 given back,
// each step whatever the one before did; after that boot (power loss, a panic) only DNS and IPv6,
// saved settings that outlive it, while its routes, tunnel and keep-awake are gone and whatever
// holds their names now is not ours. Then the removal is tried.
// The caller holds the record lock; the connection is dropped from the record at the end.
void CleanUpRecordedConnection(const utils::ConnectionRecord& connection);

}  // namespace wireguard
