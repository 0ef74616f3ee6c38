#pragma once
// Tunnel state of the wireguard package, guarded by utils::SettingsMutex like the settings record.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "wireguard/utils/Server.h"

namespace wireguard {

extern std::vector<utils::Server> ServerList;
extern std::vector<std::string> ServerURLs;
extern std::string FastestServer;
extern std::string PodName;
// The preshared key bytes of the last key agreement; all zero until one succeeds.
extern std::array<std::uint8_t, 32> derivedKey;
extern std::string interfaceName;

}  // namespace wireguard
