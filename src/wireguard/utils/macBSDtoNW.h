#pragma once
#include <string>

#include "platform/base/Error.h"

namespace utils {

// The network service ("Hardware Port") that networksetup lists for a BSD interface such as en0.
base::Result<std::string> MapInterfaceToService(const std::string& bsdInterface);

}  // namespace utils
