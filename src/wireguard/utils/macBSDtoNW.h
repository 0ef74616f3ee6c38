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
// enabled service, in service order, on that device (a user may have renamed or duplicated it).
// No such service is an error: the device's hardware port may share its name with another service.
base::Result<std::string> MapInterfaceToService(const std::string& bsdInterface);

// The enabled services in use, in service order: their device is up with an IPv4 address
// (`ipconfig getifaddr DEVICE`), whether from DHCP or configured by hand.
base::Result<std::vector<NetworkService>> ServicesInUse();

}  // namespace utils
