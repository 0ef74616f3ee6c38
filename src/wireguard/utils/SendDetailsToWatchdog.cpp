#include "wireguard/utils/SendDetailsToWatchdog.h"

#include <nlohmann/json.hpp>

#include "platform/base/Log.h"

namespace utils {

base::Result<std::string> EncodeWatchdogPayload(const WatchdogPayload& payload) {
  nlohmann::ordered_json body;
  body["type"] = payload.Type;
  body["uid"] = payload.UID;
  body["jwtToken"] = payload.JwtToken;
  body["serverUrl"] = payload.WgNodeServerUrl;
  body["wgExternalIP"] = payload.WgExternalIP;
  body["wgInterfaceName"] = payload.WgInterfaceName;
  body["defaultGateway"] = payload.DefaultGateway;
  body["defaultInterface"] = payload.DefaultInterface;
  try {
    return body.dump();
  } catch (const nlohmann::json::type_error& e) {  // a member that is not valid UTF-8
    return base::Fail(e.what());
  }
}

base::Result<void> SendDetailsToWatchdog(const std::string& url, const WatchdogPayload& payload) {
  auto body = EncodeWatchdogPayload(payload);
  if (!body) return base::Fail(base::Error::Wrap("failed to marshal payload: ", body.error()));
  auto request = http::NewRequest("POST", url, *body);
  if (!request) return base::Fail(base::Error::Wrap("failed to send API request to watchdog: ", request.error()));
  request->SetHeader("Content-Type", "application/json");
  auto response = http::Send(*request, kWatchdogLimits);
  if (!response) return base::Fail(base::Error::Wrap("failed to send API request to watchdog: ", response.error()));
  if (response->statusCode != 200) {
    return base::Fail("received non-OK response from watchdog: " + response->Status());
  }
  base::Console("Successfully sent details to watchdog");
  return {};
}

}  // namespace utils
