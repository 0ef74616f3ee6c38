#include "platform/net/RouteEvent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace net {

std::string AddressText(std::span<const std::uint8_t> address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(address.size() == 4 ? AF_INET : AF_INET6, address.data(), text, sizeof text) == nullptr) return {};
  return text;
}

std::string PrefixText(std::span<const std::uint8_t> address, unsigned bits) {
  if (bits == 0) return "default";
  std::array<std::uint8_t, 16> network{};
  std::copy(address.begin(), address.end(), network.begin());
  for (std::size_t i = 0; i < address.size(); ++i) {
    const unsigned kept = bits > i * 8 ? std::min(8u, bits - static_cast<unsigned>(i * 8)) : 0;
    network[i] &= static_cast<std::uint8_t>(0xff00u >> kept);
  }
  return fmt::format("{}/{}", AddressText(std::span(network.data(), address.size())), bits);
}

}  // namespace net
