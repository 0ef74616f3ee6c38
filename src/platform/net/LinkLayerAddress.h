#pragma once
// The platform's one difference in the interface list: where the hardware address sits.
#include <sys/socket.h>

#include <cstdint>
#include <vector>

namespace net {

// The hardware address in a link-layer entry of getifaddrs (AF_PACKET on Linux, AF_LINK on macOS);
// empty for any other entry and for an address of zeros only, which stands for none.
std::vector<std::uint8_t> LinkLayerAddress(const sockaddr& address);

}  // namespace net
