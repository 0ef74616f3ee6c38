#include "wireguard/utils/SendDetailsToWatchdog.h"

#include <nlohmann/json.hpp>

#include "platform/base/Log.h"
#include "wireguard/utils/WatchdogSecret.h"

namespace utils {
namespace {

constexpr std::string_view kNoReply = "failed to send API request to watchdog: ";
constexpr std::string_view kNotOK = "received non-OK response from watchdog: ";

}  // namespace

base::Result<std::string> EncodeWatchdogPayload(const WatchdogPayload& payload) {
  nlohmann::ordered_json body;
  body["type"] = payload.Type;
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
  if (!request) return base::Fail(base::Error::Wrap(kNoReply, request.error()));
  auto secret = ReadWatchdogSecret();
  if (!secret) return base::Fail(base::Error::Wrap(kNoReply, secret.error()));
  request->SetHeader("Content-Type", "application/json");
  request->SetHeader(std::string(WatchdogSecretHeader), std::move(*secret));
  auto response = http::Send(*request, kWatchdogLimits);
  if (!response) return base::Fail(base::Error::Wrap(kNoReply, response.error()));
  if (response->statusCode != 200) return base::Fail(std::string(kNotOK) + response->Status());
  base::Console("Successfully sent details to watchdog");
  return {};
}

bool WorthRetrying(const base::Error& failure) {
  const std::string& text = failure.Message();
  return text.starts_with(kNoReply) || text == std::string(kNotOK) + "403 Forbidden";
}

}  // namespace utils
