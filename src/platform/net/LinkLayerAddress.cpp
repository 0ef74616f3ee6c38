#include "platform/net/LinkLayerAddress.h"

#include <algorithm>

#if defined(__APPLE__)
#include <net/if_dl.h>
#else
#include <netpacket/packet.h>
#endif

namespace net {

std::vector<std::uint8_t> LinkLayerAddress(const sockaddr& address) {
  std::vector<std::uint8_t> bytes;
#if defined(__APPLE__)
  if (address.sa_family != AF_LINK) return {};
  const auto& link = reinterpret_cast<const sockaddr_dl&>(address);
  const auto* start = reinterpret_cast<const std::uint8_t*>(LLADDR(&link));
  bytes.assign(start, start + link.sdl_alen);
#else
  if (address.sa_family != AF_PACKET) return {};
  const auto& link = reinterpret_cast<const sockaddr_ll&>(address);
  bytes.assign(link.sll_addr, link.sll_addr + std::min<std::size_t>(link.sll_halen, sizeof link.sll_addr));
#endif
  if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) return {};
  return bytes;
}

}  // namespace net
