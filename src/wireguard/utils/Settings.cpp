#include "wireguard/utils/Settings.h"

namespace utils {

ConnectionSettings WGServerConfig;
std::mutex SettingsMutex;
std::string FastestServerGlobal;
std::chrono::nanoseconds FastestLatencyGlobal = std::chrono::seconds(3600);
std::atomic<int> MonitoringPeriod{60};

void SelectServer(const Server& server) {
  std::lock_guard lock(SettingsMutex);
  WGServerConfig.ServerIP = server.ServerUrl;
  WGServerConfig.WGServerEndpoint = server.ServerUrl;
  WGServerConfig.WGServerPort = server.WGServerPort;
  WGServerConfig.KeyServerEndpoint = server.ServerUrl;
  WGServerConfig.KeyServerPort = server.KeyServerPort;
  WGServerConfig.APIServerEndPoint = server.ServerUrl + ":" + server.WGServerPort;
}

}  // namespace utils
