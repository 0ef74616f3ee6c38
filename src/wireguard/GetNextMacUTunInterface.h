#pragma once
#include <string>

#include "platform/base/Error.h"

namespace wireguard {

// "utun" with one more than the highest utun unit present (utun0 when none); gaps are not reused.
base::Result<std::string> GetNextMacUTunInterface();

}  // namespace wireguard
