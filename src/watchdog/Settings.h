#pragma once
// The watchdog settings: what the client service last told the watchdog about its connection,
// read by the clean-up. Empty when the process starts; only non-empty values are ever stored.
#include <string>

#include "watchdog/InputData.h"

namespace watchdog {

struct WatchdogSettings {
  std::string serverURL;
  std::string uid;
  std::string jwtToken;
  std::string WGExternalIP;
  std::string WGInterfaceName;
  std::string defaultGateway;
  std::string defaultInterface;
};

// A copy taken under the settings lock: every value is either before or after any one update.
WatchdogSettings CurrentSettings();

// Stores each non-empty field of an "update" under the settings lock and logs it.
void ApplyUpdate(const InputData& input);

}  // namespace watchdog
