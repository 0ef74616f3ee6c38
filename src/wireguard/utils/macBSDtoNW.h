#pragma once
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace utils {

// A network service as networksetup names it, and the BSD device of its hardware port.
struct NetworkService {
  std::string name;
  std::string device;  // empty for a VPN service
  std::string port;    // the hardware port: "Wi-Fi", "PPPoE"; a VPN service's type: "L2TP", "PPTP"
};

// The enabled services in service order (`networksetup -listnetworkserviceorder`), those without a
// device (VPN services and the like) too.
base::Result<std::vector<NetworkService>> EnabledServiceOrder();

// The enabled services on a device, in service order.
base::Result<std::vector<NetworkService>> EnabledNetworkServices();

// The network service that networksetup's setters take for a BSD interface such as en0: the first
// enabled service, in service order, on that device (a user may have renamed or duplicated it).
// No such service is an error: the device's hardware port may share its name with another service.
base::Result<std::string> MapInterfaceToService(const std::string& bsdInterface);

// The enabled services in use, in service order: their device is up with an IPv4 address
// (`ipconfig getifaddr DEVICE`), whether from DHCP or configured by hand.
base::Result<std::vector<NetworkService>> ServicesInUse();

}  // namespace utils
