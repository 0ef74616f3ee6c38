#pragma once
#include <string>

#include "platform/base/Error.h"

namespace default_gateway {

// The IPv4 default gateway as `route -n get default` reports it.
base::Result<std::string> GetMacOSDefaultGateway();

}  // namespace default_gateway
