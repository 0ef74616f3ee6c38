#pragma once
// Results of the UAPI operations: success, or the error number the socket protocol replies with
// (negated, as "errno=-22") and a message for the log.
#include <cerrno>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "platform/wg/KeyText.h"

namespace wg {

struct UapiError {
  int code;  // a negated errno value
  std::string message;
};

using UapiResult = std::expected<void, UapiError>;

inline std::unexpected<UapiError> UapiFail(int errnoValue, std::string message) {
  return std::unexpected(UapiError{-errnoValue, std::move(message)});
}

struct Peer;

// Where a "set" body is between lines.
struct UapiSetState {
  bool inPeerSection = false;
  Peer* peer = nullptr;      // null while the section's lines are ignored
  bool peerCreated = false;  // by this section
  bool keepaliveTurnedOn = false;
  bool portChanged = false;
  // Peers the body touched, to start once it is applied (and whether to send a keepalive at once).
  std::vector<std::pair<Key, bool>> startedPeers;
};

}  // namespace wg
