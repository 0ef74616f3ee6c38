#pragma once
// Build-time constants shared by the three programs.
#include <string_view>

namespace config {

inline constexpr std::string_view AppName = "Velmora";
inline constexpr std::string_view DisplayName = "Velmora Service";
inline constexpr std::string_view ORVOServiceName_MAC = "com.velmora.orvo";
inline constexpr std::string_view ORVOMonitorServiceLabel = "system/com.velmora.orvomonitor";
inline constexpr std::string_view ServiceLogFileName = "velmora-service.log";
inline constexpr bool IsEnterprise = false;
inline constexpr std::string_view ORVOMonitorServiceName = "com.velmora.orvomonitor";
inline constexpr std::string_view ORVOPlistPath = "/Library/LaunchDaemons/com.velmora.orvo.plist";
inline constexpr std::string_view ORVOMonitorPath = "/Library/LaunchDaemons/com.velmora.orvomonitor.plist";

// HKDF salt and info label that turn the ML-KEM shared secret into the WireGuard preshared key;
// the key service derives with the same bytes.
inline constexpr std::string_view KEMSalt = "orvo-kem-psk-salt";
inline constexpr std::string_view KEMInfo = "orvo-wg-psk-v01";
static_assert(KEMSalt.size() == 17 && KEMInfo.size() == 15);

}  // namespace config
