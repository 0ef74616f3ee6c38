#pragma once
#include <string>

#include "platform/base/Error.h"
#include "platform/exec/Exec.h"

namespace configure_vpn_routes {

// Runs one routing step and logs it with its combined output. The error of a step that ran and
// failed carries the exit status only, never the output; a route change the kernel refused fails
// with route's line for it, which names the route and the reason (RunRoute, whose replacing add of
// the default it shares).
base::Result<std::string> runCmd(const exec::Argv& argv);

}  // namespace configure_vpn_routes
