#include "wireguard/utils/SendConnectionDetails.h"

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <thread>

#include "platform/base/Log.h"
#include "wireguard/utils/PeerRequestBody.h"
#include "wireguard/utils/PeerServiceRequest.h"
#include "wireguard/utils/ServiceLimits.h"
#include "wireguard/utils/Settings.h"

namespace utils {

void SendConnectionDetails(std::string_view publicKey, std::string_view uid, std::string_view serverUrl,
                           std::string_view requestype) {
  std::string token;
  {
    std::lock_guard lock(SettingsMutex);
    token = WGServerConfig.JWTToken;
  }
  const std::string url = fmt::format("{}/peer/{}-peer-db-call", serverUrl, requestype);
  auto request = NewPeerServiceRequest(url, PeerRequestBody(publicKey, uid), token);
  if (!request) {
    base::Logf("Error creating request: {} ", request.error().Message());
    return;
  }
  auto response = http::Send(*request, PeerServiceLimits);
  if (!response) {
    base::Logf("Error making request: {}", response.error().Message());
    return;
  }
  base::Logf("Status Code : {}", response->statusCode);
  if (!response->body) {
    base::Logf("Error reading response: {}", response->body.error().Message());
    return;
  }
  base::Logf("Response Body: {} ", *response->body);
}

void StartConnectionDetailsNotice(std::string publicKey, std::string uid, std::string serverUrl,
                                  std::string requestype) {
  std::thread([publicKey = std::move(publicKey), uid = std::move(uid), serverUrl = std::move(serverUrl),
               requestype = std::move(requestype)] {
    try {
      SendConnectionDetails(publicKey, uid, serverUrl, requestype);
    } catch (const std::exception& e) {
      base::Logf("peer notice failed: {}", e.what());
    }
  }).detach();
}

}  // namespace utils
