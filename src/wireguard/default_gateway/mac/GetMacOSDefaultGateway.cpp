#include "wireguard/default_gateway/mac/GetMacOSDefaultGateway.h"

#include "wireguard/default_gateway/mac/PhysicalNetwork.h"

namespace default_gateway {

base::Result<std::string> GetMacOSDefaultGateway() {
  auto physical = FindPhysicalRoute();
  if (!physical) return base::Fail(physical.error());
  return physical->gateway;
}

}  // namespace default_gateway
