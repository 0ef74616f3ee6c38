#pragma once
// The record a request to the watchdog's endpoint carries: the client's WatchdogPayload as read here.
#include <string>
#include <string_view>
#include <tuple>

#include "platform/base/Error.h"
#include "platform/json/Json.h"

namespace watchdog {

struct InputData {
  std::string Type;
  std::string UID;
  std::string JwtToken;
  std::string WgNodeServerUrl;
  std::string WgExternalIP;
  std::string WgInterfaceName;
  std::string DefaultGateway;
  std::string DefaultInterface;
};

// The first JSON value of the body; what follows it is not read.
base::Result<InputData> DecodeInput(std::string_view body);

}  // namespace watchdog

template <>
struct json::Schema<watchdog::InputData> {
  static constexpr std::string_view name = "InputData";
  static constexpr auto fields = std::tuple{
      Field{"type", &watchdog::InputData::Type},
      Field{"uid", &watchdog::InputData::UID},
      Field{"jwtToken", &watchdog::InputData::JwtToken},
      Field{"serverUrl", &watchdog::InputData::WgNodeServerUrl},
      Field{"wgExternalIP", &watchdog::InputData::WgExternalIP},
      Field{"wgInterfaceName", &watchdog::InputData::WgInterfaceName},
      Field{"defaultGateway", &watchdog::InputData::DefaultGateway},
      Field{"defaultInterface", &watchdog::InputData::DefaultInterface}};
};
