#pragma once
#include <string_view>

namespace utils {

// The peer-database notice after a peer was added ("add") or removed ("remove"): posts the key and
// uid to SERVER/peer/add-peer-db-call or SERVER/peer/remove-peer-db-call with the settings' token.
// serverUrl is a base address already carrying its scheme. Failures are only logged.
void SendConnectionDetails(std::string_view publicKey, std::string_view uid, std::string_view serverUrl,
                           std::string_view requestype);

// Runs SendConnectionDetails on a task of its own that nobody waits for.
void StartConnectionDetailsNotice(std::string publicKey, std::string uid, std::string serverUrl,
                                  std::string requestype);

}  // namespace utils
