#pragma once
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace utils {

// A network service as networksetup names it, and the BSD device of its hardware port.
struct NetworkService {
  std::string name;
  std::string device;
};

// The enabled services in service order (`networksetup -listnetworkserviceorder`); services
// without a device (VPN services and the like) are left out.
base::Result<std::vector<NetworkService>> EnabledNetworkServices();

// The network service that networksetup's setters take for a BSD interface such as en0: the first
// enabled service, in service order, on that device (a user may have renamed or duplicated it);
// without one, the "Hardware Port" that networksetup lists for the device.
base::Result<std::string> MapInterfaceToService(const std::string& bsdInterface);

}  // namespace utils
