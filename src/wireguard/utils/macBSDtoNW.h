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

// What a ppp interface is: PPP carries both a PPPoE link (the physical network of a DSL or fibre
// line) and the L2TP and PPTP VPNs.
enum class PppInterfaces { kVpn, kPhysical };

// Decided from the enabled services in service order (EnabledServiceOrder): physical when a PPPoE
// service is listed and no VPN service (one without a device: L2TP, PPTP, any other) is. The order
// lists a PPPoE service on its Ethernet device, "(Hardware Port: PPPoE, Device: en0)", never the ppp
// interface it brings up (best known), so with a VPN service beside it any ppp interface may be the
// VPN's: unsure, and a VPN, as with no PPPoE service at all.
PppInterfaces PppInterfacesOf(const std::vector<NetworkService>& enabledServices);

// The network service that networksetup's setters take for a BSD interface such as en0: the first
// enabled service, in service order, on that device (a user may have renamed or duplicated it).
// A ppp interface that is a PPPoE link (PppInterfacesOf) belongs to the first enabled PPPoE service.
// No such service is an error: the device's hardware port may share its name with another service.
base::Result<std::string> MapInterfaceToService(const std::string& bsdInterface);

// The enabled services in use, in service order: their device is up with an IPv4 address
// (`ipconfig getifaddr DEVICE`), whether from DHCP or configured by hand.
base::Result<std::vector<NetworkService>> ServicesInUse();

}  // namespace utils
