#pragma once
// Tunnel state of the wireguard package, guarded by utils::SettingsMutex like the settings record.
#include <string>
#include <vector>

#include "wireguard/utils/Server.h"

namespace wireguard {

extern std::vector<utils::Server> ServerList;
extern std::vector<std::string> ServerURLs;
extern std::string FastestServer;
extern std::string PodName;
extern std::string interfaceName;

}  // namespace wireguard
