#pragma once
// Removal of this client's peer from the server's peer service, by the client service on
// disconnect and by the watchdog for a client that died.
#include <string>
#include <string_view>
#include <tuple>

#include "platform/base/Error.h"
#include "platform/json/Json.h"

namespace wireguard {

// The remove-peer reply: "success" is carried but not consulted.
struct RemovePeerResponse {
  bool Success = false;
  std::string Message;
};

// Posts the key (and the pod name when there is one) to APIURL/peer/remove-peer. An empty uid or
// jwtToken is taken from the settings. Returns the service's message, white space removed; any
// reply whose body parses counts, and on success the remove notice starts on its own task.
// Fails with "failed to connect to server: ..." or "failed to parse response: ...". The HTTP status
// goes to *status when the server answered at all (0 otherwise): only it tells a removal from a refusal.
base::Result<std::string> RemovePeerRequest(std::string_view publicKey, std::string_view apiURL,
                                            std::string_view podName, std::string_view uid,
                                            std::string_view jwtToken, int* status = nullptr);

}  // namespace wireguard

template <>
struct json::Schema<wireguard::RemovePeerResponse> {
  static constexpr std::string_view name = "RemovePeerResponse";
  static constexpr auto fields = std::tuple{Field{"success", &wireguard::RemovePeerResponse::Success},
                                            Field{"message", &wireguard::RemovePeerResponse::Message}};
};
