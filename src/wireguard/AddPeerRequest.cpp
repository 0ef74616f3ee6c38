#include "wireguard/AddPeerRequest.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <fmt/format.h>
#include <mutex>

#include "platform/base/Log.h"
#include "platform/base/TrimSpace.h"
#include "wireguard/utils/PeerRequestBody.h"
#include "wireguard/utils/PeerServiceRequest.h"
#include "wireguard/utils/SendConnectionDetails.h"
#include "wireguard/utils/ServiceBaseURL.h"
#include "wireguard/utils/ServiceLimits.h"
#include "wireguard/utils/Settings.h"

namespace wireguard {
namespace {

bool IsIpv4(const std::string& text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// An IPv4 or IPv6 address, with a prefix length or without.
bool IsAddress(std::string_view text) {
  const auto slash = text.find('/');
  const std::string address(text.substr(0, slash));
  in6_addr bytes{};
  const bool v4 = ::inet_pton(AF_INET, address.c_str(), &bytes) == 1;
  if (!v4 && ::inet_pton(AF_INET6, address.c_str(), &bytes) != 1) return false;
  if (slash == std::string_view::npos) return true;
  const std::string_view prefix = text.substr(slash + 1);
  unsigned bits = 0;
  const auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits);
  return !prefix.empty() && ec == std::errc() && end == prefix.data() + prefix.size() && bits <= (v4 ? 32u : 128u);
}

bool IsPort(std::string_view text) {
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return ec == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

// The values go to the tunnel's endpoint and to root's route and ifconfig: a reply whose text could
// change what those do ("default", "-net", a host name) is refused before anything runs. A missing
// member stays empty, as for any reply that parses.
base::Result<void> CheckAssignment(const PeerAssignment& peer) {
  if (!peer.externalIP.empty() && !IsIpv4(peer.externalIP)) {
    return base::Fail(fmt::format("invalid add-peer reply: externalIP {:?} is not an IPv4 address", peer.externalIP));
  }
  if (!peer.nodePort.empty() && !IsPort(peer.nodePort)) {
    return base::Fail(fmt::format("invalid add-peer reply: nodePort {:?} is not a port", peer.nodePort));
  }
  if (!peer.assignedIP.empty() && !IsAddress(peer.assignedIP)) {
    return base::Fail(fmt::format("invalid add-peer reply: assignedIP {:?} is not an address", peer.assignedIP));
  }
  return {};
}

}  // namespace

base::Result<PeerAssignment> AddPeerRequest(std::string_view publicKey, std::string_view apiURL) {
  std::string uid, token;
  {
    std::lock_guard lock(utils::SettingsMutex);
    uid = utils::WGServerConfig.UID;
    token = utils::WGServerConfig.JWTToken;
  }
  const std::string baseURL = utils::ServiceBaseURL(apiURL);
  auto request = utils::NewPeerServiceRequest(baseURL + "/peer/add-peer", utils::PeerRequestBody(publicKey, uid), token);
  if (!request) {
    base::Logf("Error creating request: {} ", request.error().Message());
    return base::Fail(base::Error::Wrap("failed to connect to server: ", request.error()));
  }
  auto response = http::Send(*request, utils::PeerServiceLimits);
  if (!response) {
    base::Logf("Error making request: {}", response.error().Message());
    return base::Fail(base::Error::Wrap("failed to connect to server: ", response.error()));
  }
  base::Logf("Status Code : {}", response->statusCode);
  if (!response->body) {
    base::Logf("Error reading response: {}", response->body.error().Message());
    return base::Fail(base::Error::Wrap("failed to connect to server: ", response->body.error()));
  }
  base::Logf("Response Body: {}", *response->body);

  auto reply = json::Decode<AddPeerResponse>(*response->body);
  if (!reply) return base::Fail(base::Error::Wrap("failed to parse response: ", reply.error()));

  PeerAssignment peer{std::string(base::TrimSpace(reply->ServerPublicKey)),
                      std::string(base::TrimSpace(reply->AssignedIP)), std::string(base::TrimSpace(reply->PodName)),
                      std::string(base::TrimSpace(reply->NodePort)), std::string(base::TrimSpace(reply->ExternalIP))};
  if (auto checked = CheckAssignment(peer); !checked) return base::Fail(checked.error());
  utils::StartConnectionDetailsNotice(std::string(publicKey), uid, baseURL, "add");
  return peer;
}

}  // namespace wireguard
