#pragma once
// The facts of the one current connection, process-wide. One lock guards them together with the
// tunnel variables of the wireguard package: writers hold it for a whole group write, readers while
// they copy what they need. It is never held across a network request or an external command.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "wireguard/utils/Server.h"

namespace utils {

struct ConnectionSettings {
  std::string ServerIP;
  std::int64_t ServerIPLatency = 0;  // milliseconds
  std::string APIServerEndPoint;
  std::string WGServerEndpoint;
  std::string WGServerPort;
  std::string KeyServerEndpoint;
  std::string KeyServerPort;
  std::string UID;
  std::string JWTToken;
  std::string NodePort;
  std::string ExternalIP;
  std::string AdminPanelEndpoint = "https://admin.velmora.example/api/v1/enterprise/get-servers";
  std::string EnterpriseID;
  std::string UserID;
  bool IsSplitTunnelingEnabled = false;

  bool operator==(const ConnectionSettings&) const = default;
};

extern ConnectionSettings WGServerConfig;
extern std::mutex SettingsMutex;

// Best result of every latency probing run since start; only ever improves. Under SettingsMutex.
extern std::string FastestServerGlobal;
extern std::chrono::nanoseconds FastestLatencyGlobal;

// Seconds between two looks of the network change monitor when the kernel reports nothing: its
// safety net, for changes that make no routing message (a new service order in the settings alone).
// A look that a routing message asks for comes at once. Tests shorten it.
extern std::atomic<int> MonitoringPeriod;

// Points the six server fields at one server; takes SettingsMutex for the whole group write.
void SelectServer(const Server& server);

}  // namespace utils
