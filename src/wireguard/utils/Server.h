#pragma once
// One entry of the server list the user interface sends; every member is a JSON string.
#include <string>
#include <tuple>

#include "platform/json/Json.h"

namespace utils {

struct Server {
  std::string ServerUrl;
  std::string WGServerPort;
  std::string KeyServerPort;
  std::string Region;
  std::string State;
  std::string City;
  std::string Country;
  std::string ID;

  bool operator==(const Server&) const = default;
};

}  // namespace utils

template <>
struct json::Schema<utils::Server> {
  static constexpr std::string_view name = "Server";
  static constexpr auto fields = std::tuple{
      Field{"serverUrl", &utils::Server::ServerUrl}, Field{"wgServerPort", &utils::Server::WGServerPort},
      Field{"keyServerPort", &utils::Server::KeyServerPort}, Field{"region", &utils::Server::Region},
      Field{"state", &utils::Server::State},       Field{"city", &utils::Server::City},
      Field{"country", &utils::Server::Country},   Field{"_id", &utils::Server::ID}};
};
