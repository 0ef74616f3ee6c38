#pragma once
// IPv6 of the network service behind a BSD interface: off while connected, automatic afterwards.
#include <string>

#include "platform/base/Error.h"

namespace ipv6_control {

base::Result<void> BlockIPv6Traffic(const std::string& interfaceName);
base::Result<void> ResetIPv6Traffic(const std::string& interfaceName);

}  // namespace ipv6_control
