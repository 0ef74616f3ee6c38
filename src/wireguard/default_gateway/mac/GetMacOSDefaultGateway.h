#pragma once
#include <string>

#include "platform/base/Error.h"

namespace default_gateway {

// The physical gateway (FindPhysicalRoute): never a tunnel's, a bridge's or a link-layer one.
base::Result<std::string> GetMacOSDefaultGateway();

}  // namespace default_gateway
