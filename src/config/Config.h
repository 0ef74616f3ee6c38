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

}  // namespace config
