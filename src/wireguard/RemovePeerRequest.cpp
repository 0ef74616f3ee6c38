#include "wireguard/RemovePeerRequest.h"

#include <cstdio>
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

base::Result<std::string> RemovePeerRequest(std::string_view publicKey, std::string_view apiURL,
                                            std::string_view podName, std::string_view uid,
                                            std::string_view jwtToken, int* status) {
  if (status != nullptr) *status = 0;
  std::string effectiveUid(uid), token(jwtToken);
  {
    std::lock_guard lock(utils::SettingsMutex);
    if (effectiveUid.empty()) effectiveUid = utils::WGServerConfig.UID;
    if (token.empty()) token = utils::WGServerConfig.JWTToken;
  }
  const std::string baseURL = utils::ServiceBaseURL(apiURL);
  const std::string url = baseURL + "/peer/remove-peer";
  std::string body = podName.empty() ? utils::PeerRequestBody(publicKey, effectiveUid)
                                     : utils::PeerRequestBody(publicKey, podName, effectiveUid);
  base::Log("=============DEBUG======= \n");
  base::Log(": " + url);

  auto request = utils::NewPeerServiceRequest(url, std::move(body), token);
  if (!request) {
    base::Log("Error creating request: " + request.error().Message());
    return base::Fail(base::Error::Wrap("failed to connect to server: ", request.error()));
  }
  auto response = http::Send(*request, utils::PeerServiceLimits);
  if (!response) {
    base::Log("Error making request: " + response.error().Message());
    return base::Fail(base::Error::Wrap("failed to connect to server: ", response.error()));
  }
  base::Logf("Status Code: {}", response->statusCode);
  if (status != nullptr) *status = response->statusCode;
  if (!response->body) {
    base::Log("Error reading response: " + response->body.error().Message());
    return base::Fail(base::Error::Wrap("failed to connect to server: ", response->body.error()));
  }
  std::fprintf(stderr, "%s\n", response->body->c_str());
  std::fflush(stderr);

  auto reply = json::Decode<RemovePeerResponse>(*response->body);
  if (!reply) return base::Fail(base::Error::Wrap("failed to parse response: ", reply.error()));

  utils::StartConnectionDetailsNotice(std::string(publicKey), effectiveUid, baseURL, "remove");
  return std::string(base::TrimSpace(reply->Message));
}

}  // namespace wireguard
