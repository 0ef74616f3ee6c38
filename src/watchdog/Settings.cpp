#include "watchdog/Settings.h"

#include <mutex>

#include "platform/base/Log.h"

namespace watchdog {
namespace {

std::mutex settingsMutex;
WatchdogSettings settings;

}  // namespace

WatchdogSettings CurrentSettings() {
  std::lock_guard lock(settingsMutex);
  return settings;
}

void ApplyUpdate(const InputData& input) {
  std::lock_guard lock(settingsMutex);
  if (!input.WgNodeServerUrl.empty()) {
    settings.serverURL = input.WgNodeServerUrl;
    base::Logf("[Watchdog] Updated serverURL to: {}\n", settings.serverURL);
  }
  if (!input.WgExternalIP.empty()) {
    settings.WGExternalIP = input.WgExternalIP;
    base::Logf("[Watchdog] Updated WGExternalIP to: {}\n", settings.WGExternalIP);
  }
  if (!input.WgInterfaceName.empty()) settings.WGInterfaceName = input.WgInterfaceName;
  if (!input.UID.empty()) {
    settings.uid = input.UID;
    base::Logf("[Watchdog] Updated UID to: {}\n", settings.uid);
  }
  if (!input.JwtToken.empty()) {
    settings.jwtToken = input.JwtToken;
    base::Log("[Watchdog] Updated JWT token");
  }
  if (!input.DefaultGateway.empty()) {
    settings.defaultGateway = input.DefaultGateway;
    base::Logf("[Watchdog] Updated default gateway to: {}\n", settings.defaultGateway);
  }
  if (!input.DefaultInterface.empty()) {
    settings.defaultInterface = input.DefaultInterface;
    base::Logf("[Watchdog] Updated default interface to: {}\n", settings.defaultInterface);
  }
}

}  // namespace watchdog
