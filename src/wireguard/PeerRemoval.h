#pragma once
// Removing this client's peer at the server. A removal is done only when the server says so: until
// then it stays pending in the record (server, key, token), tried again by the watchdog and by the
// next connect, however much else of the connection has been given back.
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "wireguard/utils/HostState.h"

namespace wireguard {

// How each program words the removal's outcome in its log.
struct RemovalLogTexts {
  const char* error;     // before the failure
  const char* response;  // before the service's answer
};
inline constexpr RemovalLogTexts kServiceRemovalTexts{"Error removing peer: ", "Remove Peer Response: "};
inline constexpr RemovalLogTexts kWatchdogRemovalTexts{"Error removing peer:", "Remove Peer Response:"};

enum class RemovalOutcome {
  kRemoved,
  kUnknownPeer,  // the server has no such peer (removed before, or never added)
  kRefused,      // for good: the token rejected, or another refusal no retry changes
  kNoAnswer,     // to try again: no answer, an answer too late, the server busy or failing
};

// What an answer settles, by its HTTP status (0: none came): 2xx removed (whatever its body), 404
// unknown, 408, 429, 5xx and anything else to try again, any other 4xx for good.
RemovalOutcome JudgeRemoval(int status);

// Removes the peer on a task of its own and waits up to five seconds for the answer, logging it;
// the removal goes on after that. Empty uid and token are taken from the settings.
RemovalOutcome RemovePeerWaiting(const utils::PendingRemoval& peer, const RemovalLogTexts& texts);

// The removal a connection needs: none before its key is recorded (no peer can have been added).
std::optional<utils::PendingRemoval> RemovalOf(const utils::ConnectionRecord& connection);

// The removal of this key with the settings' uid and token, for a connection the record lacks.
utils::PendingRemoval RemovalFromSettings(const std::string& peerService, const std::string& publicKey,
                                          const std::string& podName);

// Keeps the removal pending (once) and clears the key from the connection, in one change.
base::Result<void> RecordPendingRemoval(const utils::PendingRemoval& removal);

// Tries each pending removal once and drops those the server settled. True when none is left.
bool TryPendingRemovals(const RemovalLogTexts& texts);

// A removal kept pending while the host is given back, then tried (the server is in reach through
// the physical network again): made, it records the removal pending; Try tries every pending one,
// or this one alone when it could not be recorded.
class DeferredRemoval {
 public:
  explicit DeferredRemoval(std::optional<utils::PendingRemoval> removal);
  void Try(const RemovalLogTexts& texts) const;

 private:
  std::optional<utils::PendingRemoval> removal_;
  bool recorded_ = false;
};

}  // namespace wireguard
