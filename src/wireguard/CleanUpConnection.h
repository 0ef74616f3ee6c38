#pragma once
// Undoing a connection that its service can no longer undo itself, from the host-state record
// alone: by the watchdog once the service has died, and by a connect that finds a connection of an
// earlier service still recorded.
#include <string>

#include "wireguard/utils/HostState.h"

namespace wireguard {

// How each program words the removal's outcome in its log.
struct RemovalLogTexts {
  const char* error;     // before the failure
  const char* response;  // before the service's answer
};
inline constexpr RemovalLogTexts kServiceRemovalTexts{"Error removing peer: ", "Remove Peer Response: "};
inline constexpr RemovalLogTexts kWatchdogRemovalTexts{"Error removing peer:", "Remove Peer Response:"};

// Removes the peer at the server on a task of its own and waits up to five seconds for the answer,
// logging it; the removal goes on after that. Empty uid and token are taken from the settings.
// True when the service answered in time.
bool RemovePeerWaiting(const std::string& publicKey, const std::string& apiBase, const std::string& podName,
                       const std::string& uid, const std::string& jwtToken, const RemovalLogTexts& texts);

// Removes the recorded peer (when one may have been added), restores the routes, takes the tunnel
// down and gives back split tunnelling, DNS and IPv6; each step runs whatever the one before did,
// and a removal that got no answer is tried again once the routes are back.
// The caller holds the record lock; the connection is dropped from the record at the end.
void CleanUpRecordedConnection(const utils::ConnectionRecord& connection);

}  // namespace wireguard
