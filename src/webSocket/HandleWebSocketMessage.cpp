#include "webSocket/HandleWebSocketMessage.h"

#include <cstdlib>
#include <fmt/format.h>
#include <functional>
#include <map>

#include "platform/base/GoFormat.h"
#include "platform/base/Log.h"
#include "webSocket/Connection.h"
#include "webSocket/StatsChan.h"
#include "webSocket/WebSocketMessage.h"
#include "wireguard/State.h"
#include "wireguard/utils/Settings.h"

namespace webSocket {
namespace {

using Command = std::function<void(Connection&, const WebSocketMessage&)>;

// A reply that cannot be sent is dropped: the read loop meets the broken connection next.
void Reply(Connection& conn, std::string_view text) { (void)conn.WriteText(text); }

void Ping(Connection&, const WebSocketMessage&) { base::Log("Received ping from client"); }

void Exit(Connection&, const WebSocketMessage&) {
  base::Log("Received exit command, shutting down...");
  std::_Exit(0);
}

void Token(Connection& conn, const WebSocketMessage& msg) {
  {
    std::lock_guard lock(utils::SettingsMutex);
    utils::WGServerConfig.JWTToken = msg.Value;
  }
  Reply(conn, "JWT Token set");
}

void EnterpriseId(Connection& conn, const WebSocketMessage& msg) {
  {
    std::lock_guard lock(utils::SettingsMutex);
    utils::WGServerConfig.EnterpriseID = msg.Value;
  }
  Reply(conn, "Enterprise ID set");
}

void GetPlatform(Connection& conn, const WebSocketMessage&) {
  if (auto sent = conn.WriteText("darwin"); !sent) {
    base::Logf("Error sending platform response: {}", sent.error().Message());
  }
}

void SetServers(Connection& conn, const WebSocketMessage& msg) {
  auto servers = json::Decode<std::vector<utils::Server>>(msg.Value);
  if (!servers) {
    base::Logf("Error unmarshaling servers: {}", servers.error().Message());
    return;
  }
  std::vector<std::string> urls;
  for (const auto& s : *servers) urls.push_back(s.ServerUrl);
  {
    std::lock_guard lock(utils::SettingsMutex);
    wireguard::ServerList = std::move(*servers);
    wireguard::ServerURLs = urls;
  }
  for (const auto& url : urls) base::Logf("All Server URL: {}\n", url);
  Reply(conn, R"({"status": "servers set"})");
}

void GetConnectedServerDetails(Connection& conn, const WebSocketMessage&) {
  std::string url;
  std::int64_t latency = 0;
  {
    std::lock_guard lock(utils::SettingsMutex);
    url = utils::WGServerConfig.WGServerEndpoint;
    latency = utils::WGServerConfig.ServerIPLatency;
  }
  nlohmann::ordered_json record;
  record["serverUrl"] = url;
  record["latency"] = latency;
  const std::string encoded = json::Encode(record);
  base::Logf("✅ Server details: {}", base::FormatRecord({{"ServerUrl", url}, {"Latency", std::to_string(latency)}}));
  base::Logf("✅ Marshaled Server details: {}", encoded);
  Reply(conn, encoded);
}

const std::map<std::string, Command, std::less<>>& Commands() {
  static const std::map<std::string, Command, std::less<>> commands = {
      {"ping", Ping},
      {"exit", Exit},
      {"token", Token},
      {"enterpriseId", EnterpriseId},
      {"get-platform", GetPlatform},
      {"set-servers", SetServers},
      {"get-connected-server-details", GetConnectedServerDetails},
  };
  return commands;
}

}  // namespace

void HandleWebSocketMessage(Connection& conn, std::string_view message) {
  auto decoded = json::Decode<WebSocketMessage>(message);
  if (!decoded) {
    base::Logf("Invalid JSON message: {}", decoded.error().Message());
    return;
  }
  base::Logf("stat chan is alive {}", fmt::ptr(&statsChan));
  const auto& commands = Commands();
  if (auto it = commands.find(decoded->Name); it != commands.end()) {
    it->second(conn, *decoded);
  } else {
    base::Logf("Unhandled event: {}", decoded->Name);
  }
}

}  // namespace webSocket
