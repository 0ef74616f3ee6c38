#include "wireguard/AddPeerRequest.h"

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

  utils::StartConnectionDetailsNotice(std::string(publicKey), uid, baseURL, "add");
  return PeerAssignment{std::string(base::TrimSpace(reply->ServerPublicKey)),
                        std::string(base::TrimSpace(reply->AssignedIP)), std::string(base::TrimSpace(reply->PodName)),
                        std::string(base::TrimSpace(reply->NodePort)), std::string(base::TrimSpace(reply->ExternalIP))};
}

}  // namespace wireguard
