#pragma once
// The host's network interfaces with their flags, hardware and IPv4 addresses.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace net {

// An IPv4 address of an interface with its netmask, both in host byte order.
struct Ipv4Address {
  std::uint32_t address = 0;
  std::uint32_t netmask = 0;

  bool SameSubnet(std::uint32_t other) const { return (address & netmask) == (other & netmask); }
};

struct NetworkInterface {
  unsigned index = 0;
  std::string name;
  unsigned flags = 0;                         // IFF_UP, IFF_LOOPBACK, ...
  std::vector<std::uint8_t> hardwareAddress;  // empty when the interface has none (loopback, tunnels)
  std::vector<Ipv4Address> ipv4;
};

// Every interface, in the order of the system's interface index.
base::Result<std::vector<NetworkInterface>> ListInterfaces();

// "aa:bb:cc:dd:ee:ff": two lower-case hex digits per byte, joined by colons.
std::string FormatHardwareAddress(const std::vector<std::uint8_t>& address);

}  // namespace net
