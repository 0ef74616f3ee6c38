#include "logs/LogToGreylog.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "logs/FallbackIdentifier.h"
#include "platform/base/Log.h"
#include "platform/json/Json.h"
#include "platform/net/UdpConnection.h"
#include "wireguard/utils/Settings.h"

namespace logs {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// UserID when set, else the UID of the key agreement, else an identifier of this machine.
std::string UserIdentifier() {
  std::string userID, uid;
  {
    std::lock_guard lock(utils::SettingsMutex);
    userID = utils::WGServerConfig.UserID;
    uid = utils::WGServerConfig.UID;
  }
  if (!userID.empty()) return userID;
  if (!uid.empty()) return uid;
  return getFallbackIdentifier();
}

}  // namespace

void LogToGreylog(std::string_view logType, std::string_view message, int level) {
  nlohmann::ordered_json event;
  event["host"] = kEventHost;
  event["level"] = level;
  event["log_type"] = logType;
  event["short_message"] = message;
  event["user_id"] = UserIdentifier();
  event["version"] = Environment("LOGS_VERSION");
  const std::string datagram = json::Encode(event);

  auto connection = net::UdpConnection::Dial(Environment("GREY_LOGS_SERVER_URL"));
  if (!connection) {
    base::Log("Greylog Connection Error: " + connection.error().Message());
    return;
  }
  static_cast<void>(connection->Send(datagram));  // UDP confirms nothing; a lost event stays lost
}

}  // namespace logs
