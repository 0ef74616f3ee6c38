#include "wireguard/default_gateway/mac/PhysicalRoute.h"

#include <arpa/inet.h>
#include <fmt/format.h>

namespace default_gateway {

base::Result<void> CheckPhysicalRoute(const std::string& gateway, const std::string& interfaceName) {
  if (interfaceName.starts_with("utun")) {
    return base::Fail(fmt::format("default route goes through tunnel interface {}", interfaceName));
  }
  in_addr address{};
  if (inet_pton(AF_INET, gateway.c_str(), &address) != 1) {
    return base::Fail(fmt::format("default gateway {} is not an IPv4 address", gateway));
  }
  return {};
}

}  // namespace default_gateway
