#pragma once
// The host's network interfaces with their flags and hardware addresses.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace net {

struct NetworkInterface {
  unsigned index = 0;
  std::string name;
  unsigned flags = 0;                         // IFF_UP, IFF_LOOPBACK, ...
  std::vector<std::uint8_t> hardwareAddress;  // empty when the interface has none (loopback, tunnels)
};

// Every interface, in the order of the system's interface index.
base::Result<std::vector<NetworkInterface>> ListInterfaces();

// "aa:bb:cc:dd:ee:ff": two lower-case hex digits per byte, joined by colons.
std::string FormatHardwareAddress(const std::vector<std::uint8_t>& address);

}  // namespace net
