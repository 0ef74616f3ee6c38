#include "wireguard/State.h"

namespace wireguard {

std::vector<utils::Server> ServerList;
std::vector<std::string> ServerURLs;
std::string FastestServer;
std::string PodName;
std::array<std::uint8_t, 32> derivedKey{};
std::string interfaceName;

}  // namespace wireguard
