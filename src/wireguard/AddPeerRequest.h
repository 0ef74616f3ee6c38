#pragma once
// Registration of this client's WireGuard key with the chosen server's peer service.
#include <string>
#include <string_view>
#include <tuple>

#include "platform/base/Error.h"
#include "platform/json/Json.h"

namespace wireguard {

// The add-peer reply; every member a JSON string, a missing one empty.
struct AddPeerResponse {
  std::string Message;
  std::string AssignedIP;
  std::string PodName;
  std::string NodePort;
  std::string ExternalIP;
  std::string ServerPublicKey;
};

// What the server assigned, each value with surrounding white space removed.
struct PeerAssignment {
  std::string serverPublicKey;
  std::string assignedIP;
  std::string podName;
  std::string nodePort;
  std::string externalIP;
};

// Posts the key and the settings' UID to APIURL/peer/add-peer with the settings' token. Any reply
// whose body parses counts, whatever its status; on success the add notice starts on its own task.
// Fails with "failed to connect to server: ...", "failed to parse response: ..." or, for a value
// that is not what it names (externalIP an IPv4 address, nodePort a port, assignedIP an address),
// "invalid add-peer reply: ..."; no notice is sent then.
base::Result<PeerAssignment> AddPeerRequest(std::string_view publicKey, std::string_view apiURL);

}  // namespace wireguard

template <>
struct json::Schema<wireguard::AddPeerResponse> {
  static constexpr std::string_view name = "AddPeerResponse";
  static constexpr auto fields = std::tuple{
      Field{"message", &wireguard::AddPeerResponse::Message},
      Field{"assignedIP", &wireguard::AddPeerResponse::AssignedIP},
      Field{"podName", &wireguard::AddPeerResponse::PodName},
      Field{"nodePort", &wireguard::AddPeerResponse::NodePort},
      Field{"externalIP", &wireguard::AddPeerResponse::ExternalIP},
      Field{"serverPublicKey", &wireguard::AddPeerResponse::ServerPublicKey}};
};
