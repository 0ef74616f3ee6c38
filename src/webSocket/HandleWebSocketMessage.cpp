#include "webSocket/HandleWebSocketMessage.h"

#include <cstdlib>
#include <fmt/format.h>
#include <functional>
#include <map>

#include "platform/base/GoFormat.h"
#include "logs/LogToGreylog.h"
#include "platform/base/Log.h"
#include "webSocket/StatsChan.h"
#include "webSocket/WebSocketMessage.h"
#include "wireguard/ConnectWireguard.h"
#include "wireguard/State.h"
#include "wireguard/utils/ip_storage.h"
#include "wireguard/utils/Settings.h"
#include "wireguard/utils/getServerLatency.h"
#ifdef ORVO_FUZZ_ACTIONS
#include "webSocket/RecordedActions.h"
#endif

namespace webSocket {
namespace {

using Command = std::function<void(const ReplySink&, const WebSocketMessage&)>;

// A reply that cannot be sent is dropped: the read loop meets the broken connection next.
void Reply(const ReplySink& reply, std::string_view text) { (void)reply(text); }

void Ping(const ReplySink&, const WebSocketMessage&) { base::Log("Received ping from client"); }

void Exit(const ReplySink&, const WebSocketMessage&) {
  base::Log("Received exit command, shutting down...");
  std::_Exit(0);
}

void Token(const ReplySink& reply, const WebSocketMessage& msg) {
  {
    std::lock_guard lock(utils::SettingsMutex);
    utils::WGServerConfig.JWTToken = msg.Value;
  }
  Reply(reply, "JWT Token set");
}

void EnterpriseId(const ReplySink& reply, const WebSocketMessage& msg) {
  {
    std::lock_guard lock(utils::SettingsMutex);
    utils::WGServerConfig.EnterpriseID = msg.Value;
  }
  Reply(reply, "Enterprise ID set");
}

void GetPlatform(const ReplySink& reply, const WebSocketMessage&) {
  if (auto sent = reply("darwin"); !sent) {
    base::Logf("Error sending platform response: {}", sent.error().Message());
  }
}

void SetServers(const ReplySink& reply, const WebSocketMessage& msg) {
  auto servers = json::Decode<std::vector<utils::Server>>(msg.Value);
  if (!servers) {
    base::Logf("Error unmarshaling servers: {}", servers.error().Message());
    return;
  }
  std::vector<std::string> urls;
  urls.reserve(servers->size());
  for (const auto& s : *servers) {
    urls.push_back(s.ServerUrl);
    base::Logf("All Server URL: {}\n", s.ServerUrl);
  }
  // Only moves under the lock: a long list must not hold up the readers of the settings.
  {
    std::lock_guard lock(utils::SettingsMutex);
    wireguard::ServerList.swap(*servers);
    wireguard::ServerURLs.swap(urls);
  }
  Reply(reply, R"({"status": "servers set"})");
}

// %v of a record: its values in braces, separated by spaces.
std::string FormatServer(const utils::Server& s) {
  return fmt::format("{{{} {} {} {} {} {} {} {}}}", s.ServerUrl, s.WGServerPort, s.KeyServerPort, s.Region, s.State,
                     s.City, s.Country, s.ID);
}

std::string FormatPingResponses(const std::vector<utils::PingResponse>& list) {
  std::vector<std::string> items;
  for (const auto& r : list) items.push_back(fmt::format("{{{} {} {}}}", r.Host, r.Latency, r.Received));
  return base::FormatList(items);
}

void PingServers(const ReplySink& reply, const WebSocketMessage&) {
  std::vector<std::string> urls;
  {
    std::lock_guard lock(utils::SettingsMutex);
    urls = wireguard::ServerURLs;
  }
  const auto results = utils::GetAllServersWithLatency(urls);
  base::Logf("Final Results: {}", FormatPingResponses(results));

  std::optional<utils::Server> fastest;
  bool listEmpty = false;
  {
    std::lock_guard lock(utils::SettingsMutex);
    listEmpty = wireguard::ServerList.empty();
    if (!listEmpty) {
      wireguard::FastestServer = utils::FastestServerGlobal;
      for (const auto& s : wireguard::ServerList) {
        if (s.ServerUrl == utils::FastestServerGlobal) {
          fastest = s;
          break;
        }
      }
    }
  }
  if (listEmpty) {
    logs::LogToGreylog("wireguard", "⚠️ ServerList is empty, cannot find fastest server details!", 2);
    Reply(reply, R"({"error": "ServerList is empty"})");
    return;
  }
  base::Logf("=============================Fastest Server Details:  {}", FormatServer(fastest.value_or(utils::Server{})));
  if (fastest && !fastest->ServerUrl.empty()) {
    utils::SelectServer(*fastest);
    std::int64_t ms = 0;
    {
      std::lock_guard lock(utils::SettingsMutex);
      ms = std::chrono::duration_cast<std::chrono::milliseconds>(utils::FastestLatencyGlobal).count();
      utils::WGServerConfig.ServerIPLatency = ms;
    }
    base::Logf("Server ip latency:  {}", ms);
    base::Logf("✅ Fastest Server Selected: {}", fastest->ServerUrl);
    base::Logf("🌍 Location: {} , {}", fastest->City, fastest->Country);
    base::Logf("⚡ Latency: {} ms", ms);
  } else {
    base::Log("⚠️ Fastest server details not found!");
    logs::LogToGreylog("wireguard", "⚠️ Fastest server details not found!", 2);
  }
  Reply(reply, utils::EncodePingResponses(results));
}

void GetConnectedServerDetails(const ReplySink& reply, const WebSocketMessage&) {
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
  Reply(reply, encoded);
}

bool BlockAds(const WebSocketMessage& msg) { return msg.Option == "blockAds"; }

void Disconnect() {
  if (auto done = wireguard::DisconnectWireguard(); !done) {
    base::Logf("Error disconnecting Wireguard: {}", done.error().Message());
  }
}

void ConnectWireguardCommand(const ReplySink& reply, const WebSocketMessage& msg) {
  base::Log("Wireguard connecting");
  wireguard::ConnectWireguard(statsChan, BlockAds(msg));
  Reply(reply, "Wireguard connected");
}

void DisconnectWireguardCommand(const ReplySink& reply, const WebSocketMessage&) {
  base::Log("Wireguard disconnecting");
  Disconnect();
  Reply(reply, "Wireguard disconnected");
}

void SetSelectedServer(const ReplySink& reply, const WebSocketMessage& msg) {
  base::Logf("Selected server:  {}", msg.Value);
  base::Log("Wireguard disconnecting");
  Disconnect();
  if (msg.Value.empty()) base::Log("❌ Error: jsonMessage.Value is empty");
  // A member of the wrong type stays empty; the rest of the record is used.
  auto decoded = json::DecodePartial<utils::Server>(msg.Value);
  if (decoded.error) base::Logf("❌ Error unmarshaling parsed message value: {}\n", decoded.error->Message());
  const utils::Server& server = decoded.value;
  {
    std::lock_guard lock(utils::SettingsMutex);
    wireguard::ServerURLs = server.ServerUrl.empty() ? std::vector<std::string>{} : std::vector{server.ServerUrl};
  }
  if (server.ServerUrl.empty()) base::Log("⚠️ Warning: Server URL is empty, skipping addition.");
  utils::SelectServer(server);
  base::Logf("=======================Set selected server======================= {}", server.KeyServerPort);
  base::Log("Wireguard connecting");
  wireguard::ConnectWireguard(statsChan, BlockAds(msg));
  Reply(reply, "Selected server set");
}

void ClearSplitTunnelStore() {
  utils::SetActiveIPs({});
  utils::SetInactiveIPs({});
  utils::SetSplitTunnelingOption("");
}

void SplitTunnelingDisabled() {
  ClearSplitTunnelStore();
  base::Log("Split tunneling is disabled, skipping IP configuration.");
  logs::LogToGreylog("electron", "Split tunneling is disabled, skipping IP configuration.", 6);
}

void SendSplitTunneling(const ReplySink& reply, const WebSocketMessage& msg) {
  base::Logf("Split tunneling message received {}", msg.Option);
  if (msg.Value == "enabled") {
    {
      std::lock_guard lock(utils::SettingsMutex);
      utils::WGServerConfig.IsSplitTunnelingEnabled = true;
    }
    Reply(reply, R"({"status":"split tunneling enabled"})");
  } else if (msg.Value == "disabled") {
    {
      std::lock_guard lock(utils::SettingsMutex);
      utils::WGServerConfig.IsSplitTunnelingEnabled = false;
    }
    SplitTunnelingDisabled();
    Reply(reply, R"({"status":"split tunneling disabled"})");
  } else {
    Reply(reply, R"({"error":"invalid split tunneling value"})");
  }
}

void SendIps(const ReplySink& reply, const WebSocketMessage& msg) {
  bool enabled = false;
  {
    std::lock_guard lock(utils::SettingsMutex);
    enabled = utils::WGServerConfig.IsSplitTunnelingEnabled;
  }
  if (!enabled) {
    SplitTunnelingDisabled();
    Reply(reply, R"({"status":"Split tunneling is disabled, skipping IP configuration."})");
    return;
  }
  auto entries = json::Decode<std::vector<IP>>(msg.Value);
  if (!entries) {
    logs::LogToGreylog("electron", fmt::format("Error unmarshaling message: {}", entries.error().Message()), 2);
    Reply(reply, R"({"error":"invalid IPs payload"})");
    return;
  }
  std::vector<std::string> active, inactive;
  for (const auto& e : *entries) (e.Active ? active : inactive).push_back(e.Ip);
  utils::SetActiveIPs(active);
  utils::SetInactiveIPs(inactive);
  utils::SetSplitTunnelingOption(msg.Option);
  base::Logf("Active IPs: {}\n", base::FormatList(active));
  base::Logf("Inactive IPs: {}\n", base::FormatList(inactive));
  Reply(reply, R"({"status":"IPs updated"})");
}

// A command that ends the process or acts on the host and the network. The fuzz targets' build
// records it instead of running it; the product always runs it.
Command Action(Command command) {
#ifdef ORVO_FUZZ_ACTIONS
  (void)command;
  return [](const ReplySink&, const WebSocketMessage& msg) { RecordAction(msg); };
#else
  return command;
#endif
}

// Every command that changes the settings, the split-tunnel selection, the tunnel or the process
// confirms its peer first.
struct Entry {
  Command run;
  bool changesState;
};

const std::map<std::string, Entry, std::less<>>& Commands() {
  static const std::map<std::string, Entry, std::less<>> commands = {
      {"ping", {Ping, false}},
      {"exit", {Action(Exit), true}},
      {"token", {Token, true}},
      {"enterpriseId", {EnterpriseId, true}},
      {"get-platform", {GetPlatform, false}},
      {"set-servers", {SetServers, true}},
      {"ping-servers", {Action(PingServers), true}},
      {"get-connected-server-details", {GetConnectedServerDetails, false}},
      {"connect-wireguard", {Action(ConnectWireguardCommand), true}},
      {"set-selected-server", {Action(SetSelectedServer), true}},
      {"disconnect-wireguard", {Action(DisconnectWireguardCommand), true}},
      {"send-split-tunneling", {SendSplitTunneling, true}},
      {"send-ips", {SendIps, true}},
  };
  return commands;
}

}  // namespace

void HandleWebSocketMessage(const ReplySink& reply, std::string_view message, const PeerConfirm& confirmPeer) {
  auto decoded = json::Decode<WebSocketMessage>(message);
  if (!decoded) {
    base::Logf("Invalid JSON message: {}", decoded.error().Message());
    return;
  }
  base::Logf("stat chan is alive {}", fmt::ptr(&statsChan));
  const auto& commands = Commands();
  if (auto it = commands.find(decoded->Name); it != commands.end()) {
    if (it->second.changesState && confirmPeer && !confirmPeer()) {
      base::Logf("🛑 {} not run: the connection's peer changed", decoded->Name);
      return;
    }
    it->second.run(reply, *decoded);
  } else {
    base::Logf("Unhandled event: {}", decoded->Name);
  }
}

}  // namespace webSocket
